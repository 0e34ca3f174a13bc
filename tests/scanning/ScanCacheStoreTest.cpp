/*
 * Saves small file trees through the store into a temporary folder, changes the files, the clock
 * or the locks around it, and checks what a later load, prefetch or eviction makes of them. Most
 * tests take a new store object for a call, so what one call hands to the next travels through the
 * folder on disk and the fixture's clock, not through the object. Tests that count file loads or
 * follow a prefetch keep one store instead. An entry is a pair, a tree file and a JSON sidecar,
 * and loads succeed here only when the two agree. Background calls are followed through their
 * futures, and a result is read after the future has finished.
 */
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "Vostrand/filetree/ScanCache.h"
#include "Vostrand/filetree/TurboScanService.h"
#include "Vostrand/scanning/ScanCacheStore.h"
#include "filetree/ScanTestSupport.h"
#include "scanning/ScanCacheFiles.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrand;
using namespace scantest;
using namespace scancachetest;
using testsupport::TempTree;

namespace {

// The tests read the size back from this shape: "docs" is the first child of the root and adds its
// own 4096 to its file, so a fileSize of 900 shows as 4996 there. The second file, of 7 bytes,
// lies beside the folder.
FileTreePtr treeOf(const std::string& rootPath, std::uint64_t fileSize)
{
    FileTreeBuilder b(rootPath, "root", 0);
    const auto d = b.addDirectory(FileTreeBuilder::kRoot, "docs", 4096);
    b.addFile(d, "a.txt", fileSize);
    b.addFile(FileTreeBuilder::kRoot, "b.bin", 7);
    // finish() is called on an rvalue, so the builder is used up here and must not be touched
    // again.
    return std::move(b).finish();
}

// Asks about the path itself, not the target of a link.
unsigned modeOf(const std::string& path)
{
    // Zeroed first, so that a path lstat cannot read gives mode 0, which equals neither 0600 nor
    // 0700 and fails the comparison.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: 0100600
    // becomes 0600.
    return st.st_mode & 07777;
}

// While alive, files this process writes cannot grow past `bytes` (writes fail with EFBIG instead of a signal).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Ignored before the limit drops, because the default action of SIGXFSZ ends the process
        // at the first write past the limit.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // The hard limit is carried over unchanged. Only the soft one is lowered, so the
        // destructor can raise it again without privileges.
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes up first, so no write can meet the old
    // signal handler while the small limit still holds.
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    // The limits and the handler belong to the whole process, so both are kept here to be put back
    // when the scope ends.
    rlimit m_old {};
    void (*m_oldHandler)(int) = nullptr;
};

// A clock its owner can retire: a read after that is counted (and answered), as a read of a freed clock would not be.
class RetiringClock final : public platform::Clock {
public:
    explicit RetiringClock(TimePoint time)
        : m_time(time)
    {
    }
    TimePoint now() const override
    {
        // The counter is mutable because now() is const, and atomic because a worker thread may
        // read the clock while the test thread looks at the count.
        m_readsAfterRetiring += m_retired.load() ? 1 : 0;
        return m_time;
    }
    std::chrono::steady_clock::time_point steadyNow() const override
    {
        // Goes through now(), so a steady read after the retirement is counted as well.
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(now().time_since_epoch()));
    }
    void retire() { m_retired = true; }
    int readsAfterRetiring() const { return m_readsAfterRetiring.load(); }

private:
    // Fixed at construction, so threads can read it without a lock.
    const TimePoint m_time;
    std::atomic<bool> m_retired{false};
    mutable std::atomic<int> m_readsAfterRetiring{0};
};

// GoogleTest builds a new fixture for each test, so the home folder and the clock are not shared
// between tests.
class ScanCacheStoreTest : public ::testing::Test {
protected:
    int temporaryFiles() const
    {
        // Counts names with ".tmp" anywhere in them, so both "x.cache.tmp" and
        // "x.cache.tmp-Ab12Cd" count. A folder that cannot be opened gives 0.
        int count = 0;
        if (DIR* dir = ::opendir(directory().c_str())) {
            while (const dirent* e = ::readdir(dir))
                count += std::string_view(e->d_name).find(".tmp") != std::string_view::npos;
            ::closedir(dir);
        }
        return count;
    }

    std::string directory() const { return m_home.path("data/Vostrand/scans"); }
    ScanCacheStore store() const { return ScanCacheStore(directory(), m_clock); }

    testsupport::TempTree m_home;
    // Tests advance it by hand between saves to give them different scan times, and compare a
    // loaded time with now() exactly.
    testsupport::FakeClock m_clock;
};

} // namespace

TEST_F(ScanCacheStoreTest, DefaultFolderIsUnderTheDataHome)
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // Ends the test when the variable is unset, since a std::string must not be built from a null
    // pointer below.
    ASSERT_TRUE(data);
    EXPECT_EQ(ScanCacheStore::defaultDirectory(), std::string(data) + "/Vostrand/scans");
}

TEST_F(ScanCacheStoreTest, SavesPrivateFilesNamedAfterTheKeyAndLoadsThemBack)
{
    const auto tree = treeOf("/srv/data", 100);
    // Saved with a trailing slash and looked up without one: both spellings must lead to the same
    // key.
    store().save("/srv/data/", *tree, 24);

    const std::string key = ScanCache::cacheKey("/srv/data");
    EXPECT_EQ(store().treeFilePath("/srv/data"), directory() + "/" + key + ".cache");
    EXPECT_EQ(modeOf(directory()), 0700u);
    // The parent folder is created by the save too and must be just as private.
    EXPECT_EQ(modeOf(m_home.path("data/Vostrand")), 0700u);
    EXPECT_EQ(modeOf(directory() + "/" + key + ".cache"), 0600u);
    EXPECT_EQ(modeOf(directory() + "/" + key + ".meta.json"), 0600u);
    EXPECT_FALSE(exists(directory() + "/" + key + ".cache.tmp"));
    EXPECT_FALSE(exists(directory() + "/" + key + ".meta.json.tmp"));

    const auto entry = store().load("/srv/data");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->meta.rootPath, "/srv/data");
    EXPECT_EQ(entry->meta.scannedAt, m_clock.now());
    EXPECT_EQ(entry->meta.ttlHours, 24);
    EXPECT_EQ(entry->meta.totalSize, tree->root().size());
    // The two files are a.txt and b.bin. The single directory is "docs", as the root itself is not
    // counted.
    EXPECT_EQ(entry->meta.fileCount, 2);
    EXPECT_EQ(entry->meta.directoryCount, 1);
    EXPECT_EQ(entry->tree->root().size(), tree->root().size());
    EXPECT_EQ(entry->tree->root().children()[0].children()[0].path(), "/srv/data/docs/a.txt");
}

TEST_F(ScanCacheStoreTest, ASecondSaveReplacesBothFiles)
{
    store().save("/srv/data", *treeOf("/srv/data", 100), 24);
    // Gives the second save a scan time of its own, so that halves of the two saves could not pass
    // for one entry.
    m_clock.advance(std::chrono::minutes(5));
    store().save("/srv/data", *treeOf("/srv/data", 900), 48);
    const auto entry = store().load("/srv/data");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->meta.ttlHours, 48);
    // 4996 is the second tree; the first would give 4196.
    EXPECT_EQ(entry->tree->root().children()[0].size(), 4096u + 900);
}

TEST_F(ScanCacheStoreTest, LoadingTheFileSystemRootKeepsSingleSlashes)
{
    store().save("/", *treeOf("/", 1), 24);
    const auto entry = store().load("/");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->tree->root().path(), "/");
    EXPECT_EQ(entry->tree->root().name(), "root");
    // Joining "/" and "docs" with a plain separator would give "//docs".
    EXPECT_EQ(entry->tree->root().children()[0].path(), "/docs");
}

TEST_F(ScanCacheStoreTest, GivesNoEntryUnlessBothFilesAreSoundAndFromOneSave)
{
    const std::string root = "/srv/data";
    const std::string treePath = store().treeFilePath(root);
    const std::string sidecarPath = store().sidecarPath(root);
    struct Case {
        const char* what;
        // Run after a good save; it breaks one thing about the entry. The lambdas capture by
        // reference, so they act on the paths and the fixture of this test.
        std::function<void()> damage;
    };
    const std::vector<Case> cases = {
        {"no sidecar", [&] { ::unlink(sidecarPath.c_str()); }},
        {"no tree file", [&] { ::unlink(treePath.c_str()); }},
        {"fractional seconds in the sidecar",
         [&] {
             // Puts ".500" before the first closing Z, so a time ending in ":05Z" would read
             // ":05.500Z". The sidecar stays well-formed JSON and only the form of the time is
             // refused.
             std::string s = readFile(sidecarPath);
             s.replace(s.find("Z\""), 2, ".500Z\"");
             writeText(sidecarPath, s);
         }},
        {"sidecar missing a key",
         [&] {
             std::string s = readFile(sidecarPath);
             // Cuts from the comma before "fileCount" up to the comma before "directoryCount".
             // What is left is still valid JSON with one key fewer. This relies on the two keys
             // standing next to each other in that order.
             s.replace(s.find(",\"fileCount\""), s.find(",\"directoryCount\"") - s.find(",\"fileCount\""), "");
             writeText(sidecarPath, s);
         }},
        {"damaged tree file",
         [&] {
             std::string s = readFile(treePath);
             // Flips one bit ten bytes from the end, so the length stays right and the content has
             // to give the damage away.
             s[s.size() - 10] ^= 0x20;
             writeText(treePath, s);
         }},
        {"tree file and sidecar from different saves",
         [&] {
             // The old sidecar goes back beside the newer tree file, so the two differ in their
             // scan time as well as in their totals.
             const std::string oldSidecar = readFile(sidecarPath);
             m_clock.advance(std::chrono::hours(1));
             store().save(root, *treeOf(root, 555), 24);
             writeText(sidecarPath, oldSidecar);
         }},
        {"sidecar from a save in the same second with other totals",
         [&] {
             const std::string oldSidecar = readFile(sidecarPath);
             // After so short a step the times, kept in whole seconds, can read the same. The
             // totals must then tell the saves apart: the file holds 555 bytes instead of 100.
             m_clock.advance(std::chrono::milliseconds(200));
             store().save(root, *treeOf(root, 555), 24);
             writeText(sidecarPath, oldSidecar);
         }},
        {"tree file of another root under this name",
         [&] {
             // The clock stands still and the tree has the same sizes, so the scan time and totals
             // agree with the sidecar. Only the root path recorded with the tree gives the
             // mismatch away.
             store().save("/elsewhere", *treeOf("/elsewhere", 100), 24);
             ::rename(store().treeFilePath("/elsewhere").c_str(), treePath.c_str());
         }},
        {"a folder where the tree file should be",
         [&] {
             ::unlink(treePath.c_str());
             ::mkdir(treePath.c_str(), 0700);
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty place, since the one before may have left a folder or a
        // foreign file under the entry's names.
        testsupport::removeTree(directory());
        store().save(root, *treeOf(root, 100), 24);
        // Shows the entry was good before the damage. Without this check a save that always failed
        // would pass every case.
        ASSERT_TRUE(store().load(root)) << c.what;
        c.damage();
        EXPECT_FALSE(store().load(root)) << c.what;
    }
    // A refused entry stays on disk until the next save or eviction.
    EXPECT_TRUE(exists(sidecarPath));
}

TEST_F(ScanCacheStoreTest, AStoreWithoutAFolderWritesNothingAnywhere)
{
    // Without a home folder there is no default folder; the store must not fall back to the current or root folder.
    const ScanCacheStore nowhere("", m_clock);
    // The scanned root lies in the temporary home, so a stray write beside it would stay inside
    // the test's own folder.
    const std::string root = m_home.path("scanned");
    nowhere.save(root, *treeOf(root, 100), 24);
    EXPECT_FALSE(nowhere.load(root));
    EXPECT_FALSE(exists(nowhere.treeFilePath(root)));
    // An empty folder name joined with "/" and the key would name a file in the file system root.
    EXPECT_FALSE(exists(std::string("/").append(ScanCache::cacheKey(root)).append(".cache")));
    // There is nothing to compare here: the call just has to return without a folder to work on.
    nowhere.evictStaleEntries();
}

TEST_F(ScanCacheStoreTest, AFailedWriteLeavesThePreviousFile)
{
    const std::string root = "/srv/data";
    store().save(root, *treeOf(root, 100), 24);
    // The bytes are kept, not just the size, so the comparison below also notices a rewrite of
    // equal length.
    const std::string before = readFile(store().treeFilePath(root));
    {
        // Files may not grow past a few bytes, so the new tree file cannot be written (even as root).
        const ScopedFileSizeLimit limit(16);
        m_clock.advance(std::chrono::minutes(1));
        // The save reports nothing to the caller. Its failure shows in what lies on disk once the
        // limit is lifted.
        store().save(root, *treeOf(root, 900), 24);
    }
    EXPECT_EQ(readFile(store().treeFilePath(root)), before);
    EXPECT_EQ(temporaryFiles(), 0) << "a failed write leaves no temporary file";
    const auto entry = store().load(root);
    ASSERT_TRUE(entry) << "the previous entry stays whole";
    EXPECT_EQ(entry->tree->root().size(), treeOf(root, 100)->root().size());
}

TEST_F(ScanCacheStoreTest, SavesAtTheSameTimeNeverTearAnEntry)
{
    // A synchronous save during a background one (or a second instance) used to share one temporary file.
    const std::string root = "/srv/data";
    // 200 folders of 100 files make 20,000 files, against two in the small tree. The node counts
    // tell the two apart after a load.
    FileTreeBuilder big(root, "root", 0);
    for (int d = 0; d < 200; ++d) {
        const auto folder = big.addDirectory(FileTreeBuilder::kRoot, "folder" + std::to_string(d), 4096);
        for (int f = 0; f < 100; ++f)
            big.addFile(folder, "file-with-a-longer-name-" + std::to_string(f), static_cast<std::uint64_t>(f));
    }
    const FileTreePtr large = std::move(big).finish();
    const FileTreePtr small = treeOf(root, 5);
    for (int round = 0; round < 30; ++round) {
        // Odd rounds write the large tree in the background and the small one here; even rounds
        // swap them, so each size is tried on both sides.
        QFuture<void> background = store().saveInBackground(root, round % 2 ? large : small, 24);
        store().save(root, round % 2 ? *small : *large, 24);
        background.waitForFinished();
        const auto entry = store().load(root);
        ASSERT_TRUE(entry) << "round " << round << ": the entry was torn";
        // Which save ends last is open, so either tree is right as long as it is whole.
        EXPECT_TRUE(entry->tree->nodeCount() == large->nodeCount() || entry->tree->nodeCount() == small->nodeCount());
    }
    EXPECT_EQ(temporaryFiles(), 0);
}

TEST_F(ScanCacheStoreTest, AHugeOrLyingTreeFileGivesNoCachedScan)
{
    const std::string root = "/srv/data";
    store().save(root, *treeOf(root, 100), 24);
    // A sparse terabyte: its header is sound, its size is not.
    ASSERT_EQ(::truncate(store().treeFilePath(root).c_str(), std::int64_t{1} << 40), 0) << std::strerror(errno);
    // Checked on both ways in, as the background load must refuse the file just as the direct one
    // does.
    EXPECT_FALSE(store().load(root));
    EXPECT_FALSE(store().loadInBackground(root).result());
}

TEST_F(ScanCacheStoreTest, DoesNotWriteThroughALinkAtTheTemporaryName)
{
    const std::string root = "/srv/data";
    const std::string victim = m_home.path("victim");
    writeText(victim, "keep me");
    // Called for its effect: the folder has to exist before a link can be placed in it.
    store().cacheDirectory();
    ASSERT_EQ(::symlink(victim.c_str(), (store().sidecarPath(root) + ".tmp").c_str()), 0);
    store().save(root, *treeOf(root, 100), 24);
    EXPECT_EQ(readFile(victim), "keep me");
}

TEST_F(ScanCacheStoreTest, SavesOffTheCallingThreadInOrder)
{
    const std::string root = "/srv/data";
    auto tree = treeOf(root, 100);
    // The store here is a temporary that is gone at the end of the statement, so the queued job
    // must not need it any more.
    QFuture<void> first = store().saveInBackground(root, tree, 24);
    tree.reset(); // the save keeps its own reference
    m_clock.advance(std::chrono::seconds(3));
    QFuture<void> second = store().saveInBackground(root, treeOf(root, 900), 24);
    auto loaded = store().loadInBackground(root);
    loaded.waitForFinished();
    // The load was queued last. Once it has finished, both saves before it must have finished too.
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    ASSERT_EQ(loaded.resultCount(), 1);
    const auto entry = loaded.result();
    ASSERT_TRUE(entry);
    // The clock has moved three seconds since the first save, so this time can only be the second
    // save's.
    EXPECT_EQ(entry->meta.scannedAt, m_clock.now());
    EXPECT_EQ(entry->tree->root().children()[0].size(), 4096u + 900);
}

TEST_F(ScanCacheStoreTest, ALoadOfThePrefetchedRootTakesThePrefetchAndNothingElseDoes)
{
    const std::string root = "/srv/data";
    const std::string other = "/srv/other";
    struct Case {
        const char* name;
        std::string prefetched;
        std::function<void(const ScanCacheStore&)> between;
        // File reads from the prefetch up to the end of the first load: 1 when the load takes the
        // prefetched entry, 2 when the prefetch was of no use and the load read the file itself.
        int fileLoads;
        std::uint64_t expectedFileSize;
    };
    const auto nothing = [](const ScanCacheStore&) {};
    for (const Case& c : {Case {"same root", root, nothing, 1, 100},
                          Case {"another root", other, nothing, 2, 100},
                          Case {"discarded", root, [](const ScanCacheStore& s) { s.discardPrefetch(); }, 2, 100},
                          Case {"saved after the prefetch", root,
                                [&](const ScanCacheStore& s) { s.saveInBackground(root, treeOf(root, 900), 24); },
                                2, 900},
                          Case {"another root saved", root,
                                [&](const ScanCacheStore& s) { s.save(other, *treeOf(other, 5), 24); }, 1, 100}}) {
        SCOPED_TRACE(c.name);
        // The case name is part of the path, so cases share no files.
        const ScanCacheStore s(m_home.path(std::string("cases/") + c.name), m_clock);
        s.save(root, *treeOf(root, 100), 24);
        s.save(other, *treeOf(other, 100), 24);
        const auto expected = s.load(root);
        ASSERT_TRUE(expected);
        // Taken after the direct load above, whose own file read must not be counted.
        const int before = s.fileLoadCount();
        s.prefetch(c.prefetched);
        c.between(s);
        const auto entry = s.loadInBackground(root).result();
        // For "discarded" this is 2: the prefetch has read the file although its result is
        // dropped, and the load reads again.
        EXPECT_EQ(s.fileLoadCount() - before, c.fileLoads);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->tree->root().children()[0].size(), 4096u + c.expectedFileSize);
        // Where the entry was not saved anew, the loaded one must encode to the same bytes as a
        // direct load, wherever it came from.
        if (c.expectedFileSize == 100) {
            EXPECT_EQ(entry->meta.scannedAt, expected->meta.scannedAt);
            EXPECT_EQ(ScanCache::encode(*entry->tree, entry->meta), ScanCache::encode(*expected->tree, expected->meta));
        }
        // Taken once: the next load reads the file again.
        EXPECT_TRUE(s.loadInBackground(root).result());
        EXPECT_EQ(s.fileLoadCount() - before, c.fileLoads + 1);
    }
}

TEST_F(ScanCacheStoreTest, AQueuedEvictionReadsNoClockOfAStoreThatIsGone)
{
    RetiringClock clock(m_clock.now());
    const std::string stale = directory() + "/0123456789abcdef.cache";
    {
        store().cacheDirectory();
        writeText(stale, "x");
        // 31 days back, 2,678,400 seconds before the store's clock, which is old enough for the
        // eviction to take the file.
        const auto then = std::chrono::system_clock::to_time_t(clock.now()) - 31 * 86400;
        const timespec times[2] = {{then, 0}, {then, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // The worker waits in a load for the folder's lock, held here, until the store and its clock are gone.
    const int folder = ::open(directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The lock belongs to this open descriptor, so the close further down releases it.
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    QFuture<void> eviction;
    {
        const ScanCacheStore s(directory(), clock);
        // Queued first, to keep the worker busy at the lock. The eviction waits behind it while
        // the store goes out of scope.
        s.loadInBackground("/srv/held");
        eviction = s.evictStaleEntriesInBackground();
    }
    // Must come before the close: once the lock is free the worker goes on, and a read of the
    // clock from then on has to be counted.
    clock.retire();
    ::close(folder);
    eviction.waitForFinished();
    EXPECT_EQ(clock.readsAfterRetiring(), 0);
    EXPECT_FALSE(exists(stale)); // by the time of the call
}

TEST(ScanEngines, CachedTreesReadBackAsScanned)
{
    TempTree t;
    buildMixedTree(t);
    // A second folder for the cache, so that saving does not change the tree being scanned.
    TempTree cacheFolder;
    const ScanCacheStore store(cacheFolder.path("scans"));
    TurboScanService parallel(platform::Clock::system(), {}, {8, TurboScanSharing::everyFolder});
    ScanStream parallelScan = parallel.scan(t.root(), {});
    const auto parallelUpdates = collect(parallelScan);
    // Guards the std::get below, which throws when the scan ended in another way.
    ASSERT_TRUE(std::holds_alternative<ScanCompleted>(parallelUpdates.back()));
    const std::pair<const char*, FileTreePtr> scans[] = {
        {"sequential", scanTree(t.root()).tree},
        {"parallel", std::get<ScanCompleted>(parallelUpdates.back()).tree},
    };
    for (const auto& [engine, tree] : scans) {
        ASSERT_TRUE(tree) << engine;
        store.save(t.root(), *tree, 24);
        // Loaded with a trailing slash although saved without one. The second engine's save
        // replaces the first one's entry under the same key.
        const auto entry = store.load(t.root() + "/");
        ASSERT_TRUE(entry) << engine;
        EXPECT_EQ(describe(entry->tree->root()), describe(tree->root())) << engine;
        EXPECT_EQ(entry->meta.totalSize, tree->root().size());
        const FileNode* docs = child(entry->tree->root(), "docs");
        ASSERT_TRUE(docs);
        EXPECT_EQ(child(*docs, "a.txt")->path(), t.path("docs/a.txt"));
        // The bytes ff and fe are not valid UTF-8; the name must come back byte for byte.
        EXPECT_TRUE(child(entry->tree->root(), "n\xff\xfe-bytes"));
    }
}

// A save holds its temporaries locked while it writes them; one nobody holds was left by a save that ended without
// its cleanup (a killed process, such as a quit's _exit during a large save) and goes as soon as a save, a load or
// an eviction of the folder holds the folder's lock, whatever its age. The lock alone tells: a save stopped for hours
// keeps its temporary, and a file of another name is nobody's temporary, whatever it holds.
TEST_F(ScanCacheStoreTest, TheNextSaveLoadOrEvictionRemovesTemporariesNoSaveHoldsAndNothingElse)
{
    const std::string root = "/srv/data";
    const std::string key = ScanCache::cacheKey(root);
    const std::string victim = m_home.path("victim");
    writeText(victim, "keep me");
    const struct {
        const char* what;
        std::function<void(const ScanCacheStore&)> operation;
    } operations[] = {
        {"load", [&](const ScanCacheStore& s) { EXPECT_TRUE(s.load(root)); }},
        {"save", [&](const ScanCacheStore& s) { s.save(root, *treeOf(root, 200), 24); }},
        {"background load", [&](const ScanCacheStore& s) { EXPECT_TRUE(s.loadInBackground(root).result()); }},
        // By today's date: the entries just saved are young.
        {"eviction", [&](const ScanCacheStore&) { ScanCacheStore(directory()).evictStaleEntries(); }},
    };
    // A held file is locked by the test for as long as its HeldFile lives, as a running save would
    // lock it; a link points at the victim.
    enum class Kind { file, held, link };
    const struct {
        std::string name;
        Kind kind;
        // Set on the file's time after writing. It must not change the outcome: a fresh unheld
        // temporary goes and a two-hour-old held one stays.
        std::chrono::seconds age;
        bool stays;
    } files[] = {
        {key + ".cache.tmp-Ab12Cd", Kind::file, std::chrono::seconds(0), false},
        {"0123456789abcdef.meta.json.tmp-Zz99Yy", Kind::file, std::chrono::hours(2), false},
        // Another instance's save under way, stopped for two hours (a stopped process, a laptop asleep).
        {key + ".cache.tmp-Xy34Zw", Kind::held, std::chrono::hours(2), true},
        {key + ".meta.json.tmp-Lk56Mn", Kind::link, std::chrono::seconds(0), true},
        // The user's own files.
        {"notes.tmp-draft.txt", Kind::file, std::chrono::hours(2), true},
        {key + ".cache.tmp-draft1.txt", Kind::file, std::chrono::hours(2), true},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.what);
        // Gives the load something to find, and puts the folder back in order after the operation
        // before.
        store().save(root, *treeOf(root, 100), 24);
        std::vector<HeldFile> holders;
        for (const auto& file : files) {
            const std::string path = directory() + "/" + file.name;
            if (file.kind == Kind::link) {
                ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
            } else {
                writeText(path, "partial");
                age(path, std::chrono::system_clock::now(), file.age);
            }
            if (file.kind == Kind::held)
                holders.emplace_back(path);
        }

        operation.operation(store());
        for (const auto& file : files)
            EXPECT_EQ(exists(directory() + "/" + file.name), file.stays) << file.name;
        EXPECT_EQ(readFile(victim), "keep me");

        // Locks are let go and leftovers deleted, so the next operation meets the same set of
        // files again.
        holders.clear();
        for (const auto& file : files)
            ::unlink((directory() + "/" + file.name).c_str());
    }
    // Also counts names such as "notes.tmp-draft.txt", so it holds only after the loop has deleted
    // its own files.
    EXPECT_EQ(temporaryFiles(), 0);
}
