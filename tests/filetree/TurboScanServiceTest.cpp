/*
 * Runs the parallel scan on real temporary trees and checks it against the sequential engine, then
 * covers what is its own: cancelling, worker counts, thread priority, events and the differences
 * at the top level. Where only the result matters, scanWith runs a scan to its end through
 * scanAllWith, and finished picks the tree and the last progress out of the updates. Trees are
 * then compared as text from comparable or describe, or as lines from layoutOf. Tests that need a
 * certain moment in the walk make their own service with a beforeEntering hook, which runs on the
 * worker threads.
 */
#include "Platform/ThreadPriority.h"
#include "Vostrand/filetree/HeadlessScan.h"
#include "Vostrand/filetree/ScanService.h"
#include "Vostrand/filetree/TurboScanService.h"
#include "filetree/ScanTestSupport.h"
#include "filetree/TreeInvariants.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

using namespace vostrand;
using namespace scantest;
using testsupport::TempTree;

namespace {

// Events a scan reported, collected from the scan's thread.
struct EventLog {
    // Held while an event is added. The tests read events without it, once the service that
    // reports here has been destroyed and can add no more.
    std::mutex mutex;
    std::vector<EngineEvent> events;

    // The returned function keeps a pointer to this log, so the log must outlive each service that
    // reports to it.
    TurboScanService::EventReporter reporter()
    {
        return [this](const EngineEvent& event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        };
    }
};

// The ways these tests run a scan. With whenIdle, hand-offs depend on timing; the last two force
// them, so that paths which a lucky run would miss are taken.
enum class Engine {
    sequential,
    parallelOneWorker,
    parallelThreeWorkers,
    parallelEveryFolderHandedOff,
    parallelHalvesHandedOffAtEveryChance,
};

const char* nameOf(Engine e)
{
    switch (e) {
    case Engine::sequential: return "sequential";
    case Engine::parallelOneWorker: return "parallel, 1 worker";
    case Engine::parallelThreeWorkers: return "parallel, 3 workers";
    case Engine::parallelEveryFolderHandedOff: return "parallel, 8 workers, every folder handed off";
    case Engine::parallelHalvesHandedOffAtEveryChance: return "parallel, 8 workers, halves handed off at every chance";
    }
    return "?";
}

// Two workers' worth of timing luck is not enough for these tests, so the forced hand-off modes
// ask for 8, the highest count a service accepts.
TurboScanSettings settingsOf(Engine e)
{
    switch (e) {
    case Engine::parallelOneWorker: return {1, TurboScanSharing::whenIdle};
    case Engine::parallelThreeWorkers: return {3, TurboScanSharing::whenIdle};
    case Engine::parallelHalvesHandedOffAtEveryChance: return {8, TurboScanSharing::halfAlways};
    // Covers parallelEveryFolderHandedOff. The sequential engine would land here too, but
    // scanAllWith returns before it asks for settings.
    default: return {8, TurboScanSharing::everyFolder};
    }
}

std::vector<ScanUpdate> scanAllWith(Engine engine, const std::string& path, ScanEntryRules::Options options = {},
                                    EventLog* log = nullptr)
{
    // The sequential engine takes no reporter, so a log passed along with it stays empty.
    if (engine == Engine::sequential)
        return scanAll(path, options);
    TurboScanService service(platform::Clock::system(), log ? log->reporter() : TurboScanService::EventReporter{},
                             settingsOf(engine));
    // The stream must be read to its end before the service goes out of scope on return, because
    // destroying a service cancels its scans.
    ScanStream stream = service.scan(path, options);
    return collect(stream);
}

// A completed scan ends with a final progress followed by ScanCompleted. With another ending this
// records a failure under the name in what and returns an empty tree, so callers check the tree
// before they use it.
Scanned finished(const std::vector<ScanUpdate>& updates, const char* what)
{
    Scanned result;
    // The size test has to come first: a failed scan can give a single update, and size() - 2
    // would then wrap round to a huge index.
    if (updates.size() < 2 || !std::holds_alternative<ScanCompleted>(updates.back())
        || !std::holds_alternative<ScanProgress>(updates[updates.size() - 2])) {
        ADD_FAILURE() << what << ": the scan did not complete";
        return result;
    }
    result.tree = std::get<ScanCompleted>(updates.back()).tree;
    result.progress = std::get<ScanProgress>(updates[updates.size() - 2]);
    return result;
}

Scanned scanWith(Engine engine, const std::string& path, ScanEntryRules::Options options = {},
                 EventLog* log = nullptr)
{
    return finished(scanAllWith(engine, path, options, log), nameOf(engine));
}

// The tree as both engines must agree on it: the root's own line without its size (the parallel root leaves out its
// own entry), and the root's children put in one order (equal sizes there come in arrival order); everything below
// the top level exactly as built, order included.
std::string comparable(const FileNode& root)
{
    // The tree is const and its order is part of what is tested, so pointers are sorted instead of
    // the nodes.
    std::vector<const FileNode*> children;
    for (const FileNode& c : root.children())
        children.push_back(&c);
    std::stable_sort(children.begin(), children.end(), [](const FileNode* a, const FileNode* b) {
        return a->size() != b->size() ? a->size() > b->size() : a->name() < b->name();
    });
    std::string out = std::string(root.name()) + " files " + std::to_string(root.fileCount()) + " folders "
        + std::to_string(root.directoryCount()) + "\n";
    for (const FileNode* c : children)
        out += describe(*c, 1);
    return out;
}

// Bytes the sequential engine counts for folder entries: each folder's size less its children's.
std::uint64_t folderEntryBytes(const FileNode& node)
{
    // A package shown as a single item stops here as well, since it is not a directory to the
    // tree.
    if (!node.isDirectory())
        return 0;
    std::uint64_t children = 0;
    std::uint64_t below = 0;
    for (const FileNode& c : node.children()) {
        children += c.size();
        below += folderEntryBytes(c);
    }
    // With folder entries of 4096 bytes, a folder holding a 10-byte file and a subfolder with a
    // 5-byte file has size 8207, and the subfolder 4101. The result is 8207 - 4111 = 4096 for the
    // folder itself, plus 4096 from below: 8192.
    return node.size() - children + below;
}

} // namespace

TEST(ScanEngines, GiveTheSameTreeApartFromTheDocumentedDifferences)
{
    TempTree t;
    buildMixedTree(t);
    const std::vector<ScanEntryRules::Options> optionSets = {
        {.showHidden = false, .hasFullDiskAccess = true},
        {.showHidden = true, .hasFullDiskAccess = true},
        {.showHidden = false, .hasFullDiskAccess = false},
    };
    // Each set of options gets its own sequential run as the reference, since hidden items and
    // protected folders change the tree and the counts.
    for (const auto& options : optionSets) {
        const Scanned reference = scanWith(Engine::sequential, t.root(), options);
        ASSERT_TRUE(reference.tree);
        const FileNode& seq = reference.tree->root();
        for (const Engine engine :
             {Engine::parallelOneWorker, Engine::parallelThreeWorkers, Engine::parallelEveryFolderHandedOff,
              Engine::parallelHalvesHandedOffAtEveryChance}) {
            SCOPED_TRACE(std::string(nameOf(engine)) + (options.showHidden ? ", hidden shown" : "")
                         + (options.hasFullDiskAccess ? "" : ", without Full Disk Access"));
            const Scanned s = scanWith(engine, t.root(), options);
            ASSERT_TRUE(s.tree);
            expectTreeInvariants(*s.tree);
            const FileNode& par = s.tree->root();
            EXPECT_EQ(comparable(par), comparable(seq));
            // The parallel root is the sum of its children alone.
            EXPECT_EQ(par.size(), seq.size() - entrySize(t.root()));
            EXPECT_EQ(s.progress.filesScanned, reference.progress.filesScanned);
            // The sequential engine counts the root as a folder; the parallel one counts only the
            // folders below it.
            EXPECT_EQ(s.progress.foldersScanned, reference.progress.foldersScanned - 1);
            // The parallel count leaves out the entries of folders, so the sequential one is
            // reduced by all of them, the root's included.
            EXPECT_EQ(s.progress.bytesScanned, reference.progress.bytesScanned - folderEntryBytes(seq));
            EXPECT_EQ(s.progress.skippedItems, reference.progress.skippedItems);
            EXPECT_EQ(s.progress.currentPath, t.root());
            EXPECT_EQ(s.tree->rootPath(), t.root());
            const FileNode* docs = child(par, "docs");
            ASSERT_TRUE(docs);
            EXPECT_EQ(child(*docs, "b.txt")->path(), t.path("docs/b.txt"));
            // The root has depth 0 and docs depth 1. Depth and path are checked because both
            // depend on the parent links.
            EXPECT_EQ(child(*docs, "b.txt")->depth(), 2);
        }
    }
}

// All 40 files hold 5 bytes and the ten subfolders are alike, so the order within "folder" rests
// on how ties are settled. Work handed to other workers may finish in another order, and that must
// not show in the tree.
TEST(ScanEngines, AgreeOnEqualSizesInListingOrderBelowTheTopLevel)
{
    TempTree t;
    for (int i = 0; i < 40; ++i)
        t.file(numbered("folder/same", i), "12345");
    for (int i = 0; i < 10; ++i)
        t.file(numbered("folder/sub", i) + "/x", "1");
    const Scanned reference = scanWith(Engine::sequential, t.root());
    ASSERT_TRUE(reference.tree);
    for (const Engine engine : {Engine::parallelThreeWorkers, Engine::parallelEveryFolderHandedOff,
                                Engine::parallelHalvesHandedOffAtEveryChance}) {
        const Scanned s = scanWith(engine, t.root());
        ASSERT_TRUE(s.tree) << nameOf(engine);
        // "folder" is the root's only child, so index 0 is the same node in both trees and
        // describe can compare it with its order kept.
        EXPECT_EQ(describe(s.tree->root().children()[0]), describe(reference.tree->root().children()[0]))
            << nameOf(engine);
    }
}

// The bind mount makes "a" appear again inside itself, at a/b/c/loop. With every folder handed
// off, the worker that reaches loop need not be the one that entered "a", so the ancestors must be
// known across hand-offs for the walk to stop.
TEST(ScanEngines, StopAtADirectoryCycleEvenAcrossHandedOffFolders)
{
    TempTree t;
    t.file("a/one", "1").file("a/b/two", "22").file("a/b/c/three", "333").dir("a/b/c/loop");
    if (::mount(t.path("a").c_str(), t.path("a/b/c/loop").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    const Scanned reference = scanWith(Engine::sequential, t.root());
    // Both scans run to their end while the mount is in place; only then is it taken away.
    const Scanned s = scanWith(Engine::parallelEveryFolderHandedOff, t.root());
    ::umount2(t.path("a/b/c/loop").c_str(), MNT_DETACH);
    // Asserted after the unmount, because a failing ASSERT returns at once and would leave the
    // mount inside the temporary tree.
    ASSERT_TRUE(reference.tree && s.tree);
    EXPECT_EQ(comparable(s.tree->root()), comparable(reference.tree->root()));
    // one, two and three. Entering loop would count them a second time.
    EXPECT_EQ(s.tree->root().fileCount(), 3);
}

// Every node but the root's own size, in layout order: enough to compare trees too deep for describe().
std::vector<std::string> layoutOf(const FileTree& tree)
{
    // Unlike comparable, this keeps the top level as built, where equal sizes come in arrival
    // order. Use it only for trees whose top-level sizes differ, such as a one-byte file beside
    // one large folder.
    std::vector<std::string> lines;
    for (const FileNode& n : tree.nodes()) {
        const bool isRoot = n.parent() == nullptr;
        lines.push_back(std::to_string(n.depth()) + " " + std::string(n.name()) + " "
                        + (isRoot ? std::string("-") : std::to_string(n.size())) + " " + std::to_string(n.fileCount())
                        + " " + std::to_string(n.directoryCount()));
    }
    return lines;
}

// Each level adds at least a slash and one character, so the deepest path is over 20,000 bytes,
// while PATH_MAX on Linux is 4096. No single call can open such a folder by its full path.
TEST(ParallelScan, ChainsDeeperThanPathMaxMatchTheSequentialEngineForEveryWorkerCount)
{
    TempTree t(manyFoldersBase());
    t.file("top-file", "x");
    DeepChain chain(t.root(), 10'000);
    const Scanned reference = scanWith(Engine::sequential, t.root());
    ASSERT_TRUE(reference.tree);
    ASSERT_EQ(reference.tree->root().directoryCount(), 10'000);
    const auto expected = layoutOf(*reference.tree);
    // A chain gives a waiting worker nothing to take (each folder holds only the one the walk enters next) unless
    // every folder is handed off.
    for (const TurboScanSettings& settings : {TurboScanSettings{2, TurboScanSharing::whenIdle},
                                             TurboScanSettings{3, TurboScanSharing::whenIdle},
                                             TurboScanSettings{8, TurboScanSharing::whenIdle},
                                             TurboScanSettings{8, TurboScanSharing::everyFolder},
                                             TurboScanSettings{8, TurboScanSharing::halfAlways}}) {
        const std::string workers = std::to_string(settings.processors) + " workers"
            + (settings.sharing == TurboScanSharing::everyFolder ? ", every folder handed off"
               : settings.sharing == TurboScanSharing::halfAlways ? ", halves handed off at every chance"
                                                                   : "");
        TurboScanService service(platform::Clock::system(), {}, settings);
        ScanStream stream = service.scan(t.root(), {});
        const Scanned s = finished(collect(stream), "parallel");
        ASSERT_TRUE(s.tree) << workers;
        // A folder given up because of its depth would show here as skipped.
        EXPECT_EQ(s.progress.skippedItems, 0) << workers;
        EXPECT_EQ(s.tree->root().directoryCount(), 10'000) << workers;
        // Compared inside EXPECT_TRUE so that a failure prints this message and not the contents
        // of two lists of 10,000 lines.
        EXPECT_TRUE(layoutOf(*s.tree) == expected) << workers << ": the deep chain differs";
    }
}

TEST(ParallelScan, ManySmallSiblingFoldersGiveTheSequentialTreeHoweverTheirHandOffsAreSplit)
{
    // A dependency cache: hundreds of small sibling folders, handed off many at a time and split again between
    // workers; every node, its size, counts and place must come out as one walk makes them.
    TempTree t(manyFoldersBase());
    for (int p = 0; p < 300; ++p) {
        const std::string package = numbered("deps/modules/pkg", p);
        // The lengths run through 0 to 3: package 0 gets 0, 1 and 2 bytes, package 1 gets 1, 2 and
        // 3, package 3 gets 3, 0 and 1. The totals 3, 6, 5, 4 repeat every four packages, so the
        // siblings hold both different sizes and many ties.
        for (int f = 0; f < 3; ++f)
            t.file(package + numbered("/lib/index", f), std::string(static_cast<std::size_t>((p + f) % 4), 'j'));
        // Every seventh package, 43 in all, gets a second and deeper branch, so that the pieces
        // handed off are not all of one shape.
        if (p % 7 == 0)
            t.file(package + "/node_modules/inner/x", "xy");
    }
    t.file("top-file", "x");
    const Scanned reference = scanWith(Engine::sequential, t.root());
    ASSERT_TRUE(reference.tree);
    const auto expected = layoutOf(*reference.tree);
    for (const Engine engine : {Engine::parallelThreeWorkers, Engine::parallelEveryFolderHandedOff,
                                Engine::parallelHalvesHandedOffAtEveryChance}) {
        const Scanned s = scanWith(engine, t.root());
        ASSERT_TRUE(s.tree) << nameOf(engine);
        EXPECT_EQ(s.progress.foldersScanned, reference.progress.foldersScanned - 1) << nameOf(engine);
        EXPECT_EQ(s.progress.filesScanned, reference.progress.filesScanned) << nameOf(engine);
        EXPECT_TRUE(layoutOf(*s.tree) == expected) << nameOf(engine) << ": the tree differs";
    }
}

// The hook changes the tree after top/a/b has been listed and just before it is entered. The walk
// may then enter the folder it listed, but must not follow the path to whatever stands there now.
TEST(ParallelScan, AFolderIsEnteredAsListedWhenItsAncestorBecomesALinkOrAMountAppears)
{
    TempTree outside;
    outside.file("a/b/evil.txt", "evil");
    struct Case {
        const char* what;
        std::function<bool(TempTree&)> change; // false: not possible here
        std::function<void(TempTree&)> undo;
    };
    const Case cases[] = {
        {"an ancestor swapped for a link",
         [&](TempTree& t) {
             // After the swap top/a leads to the outside tree, which has a "b" of its own. Opening
             // top/a/b by its path would therefore succeed and find evil.txt.
             return ::rename(t.path("top/a").c_str(), t.path("top/a-moved").c_str()) == 0
                 && ::symlink(outside.path("a").c_str(), t.path("top/a").c_str()) == 0;
         },
         [](TempTree&) {}},
        {"a mount appearing on the folder",
         [&](TempTree& t) {
             // Here the path itself stays the same, but the folder on top of it is now the outside
             // one.
             return ::mount(outside.path("a/b").c_str(), t.path("top/a/b").c_str(), nullptr, MS_BIND, nullptr) == 0;
         },
         [](TempTree& t) { ::umount2(t.path("top/a/b").c_str(), MNT_DETACH); }},
    };
    for (const Case& c : cases) {
        TempTree t;
        t.file("top/a/b/inner.txt", "inner").file("top/a/sibling.txt", "s");
        bool changed = false;
        bool possible = true;
        TurboScanSettings settings{8, TurboScanSharing::everyFolder};
        settings.beforeEntering = [&](std::string_view path, const std::function<bool()>&) {
            // The change is made once, at the first entry into this folder. That changed is true
            // afterwards proves that the hook was reached, so the test cannot pass without having
            // made its attempt.
            if (!changed && path == t.path("top/a/b")) {
                changed = true;
                possible = c.change(t);
            }
        };
        TurboScanService service(platform::Clock::system(), {}, settings);
        ScanStream stream = service.scan(t.root(), {});
        const Scanned s = finished(collect(stream), c.what);
        // Undone before the asserts, which may return early and leave a mount behind. The link
        // case needs no undoing, as all it made lies inside the temporary tree.
        c.undo(t);
        ASSERT_TRUE(changed) << c.what;
        if (!possible) {
            std::printf("skipped \"%s\": %s\n", c.what, std::strerror(errno));
            continue;
        }
        ASSERT_TRUE(s.tree) << c.what;
        const FileNode* a = child(*child(s.tree->root(), "top"), "a");
        ASSERT_TRUE(a) << c.what;
        const FileNode* b = child(*a, "b");
        ASSERT_TRUE(b) << c.what;
        // Whether inner.txt was found is left open; the rule tested is that nothing from outside
        // gets in and that the sibling is still there.
        EXPECT_FALSE(child(*b, "evil.txt")) << c.what << ": the walk left the listed tree";
        EXPECT_TRUE(child(*a, "sibling.txt")) << c.what;
    }
}

TEST(ParallelScan, OneFileAndOneEmptyFolder)
{
    TempTree t;
    t.file("file", std::string(1000, 'f')).dir("folder");
    EventLog log;
    const Scanned s = scanWith(Engine::parallelThreeWorkers, t.root(), {}, &log);
    ASSERT_TRUE(s.tree);
    // The root's size includes the entry of the empty folder, while bytesScanned below counts the
    // file's 1000 bytes alone.
    EXPECT_EQ(s.tree->root().size(), 1000 + entrySize(t.path("folder")));
    EXPECT_EQ(s.progress.filesScanned, 1);
    EXPECT_EQ(s.progress.foldersScanned, 1);
    EXPECT_EQ(s.progress.bytesScanned, 1000u);
    ASSERT_EQ(log.events.size(), 1u);
    // The event gives the same number as bytesScanned, not the root's size.
    EXPECT_EQ(log.events[0].properties.at("bytes"), EngineEvent::Value{std::int64_t{1000}});
}

// The one file is hidden and the default options leave it out, so the scan finds nothing. It still
// sends a final progress and a completion, and reports its event.
TEST(ParallelScan, EmptyRootReportsZeroes)
{
    TempTree t;
    t.file(".only-hidden", "x");
    EventLog log;
    const auto updates = scanAllWith(Engine::parallelThreeWorkers, t.root(), {}, &log);
    ASSERT_EQ(updates.size(), 2u);
    const auto& progress = std::get<ScanProgress>(updates[0]);
    // The start time is not known to the test, so it is compared with itself; the other fields are
    // checked in full.
    EXPECT_EQ(progress, (ScanProgress{t.root(), 0, 0, 0, progress.startTime, 0}));
    const auto& done = std::get<ScanCompleted>(updates[1]);
    EXPECT_TRUE(done.tree->root().children().empty());
    EXPECT_EQ(done.tree->root().size(), 0u);

    ASSERT_EQ(log.events.size(), 1u);
    const EngineEvent& e = log.events[0];
    EXPECT_EQ(e.name, "scan_turbo_completed");
    // Guards against a property added or dropped unnoticed. Seven are checked by name below, and
    // "bytes" has its check in OneFileAndOneEmptyFolder.
    EXPECT_EQ(e.properties.size(), 8u);
    EXPECT_EQ(e.properties.at("mode"), EngineEvent::Value{std::string("turbo")});
    EXPECT_EQ(e.properties.at("file_count"), EngineEvent::Value{std::int64_t{0}});
    EXPECT_EQ(e.properties.at("folder_count"), EngineEvent::Value{std::int64_t{0}});
    EXPECT_EQ(e.properties.at("skipped_items"), EngineEvent::Value{std::int64_t{0}});
    EXPECT_EQ(e.properties.at("worker_count"), EngineEvent::Value{std::int64_t{3}});
    EXPECT_GE(std::get<std::int64_t>(e.properties.at("duration_ms")), 0);
    EXPECT_EQ(e.properties.at("volume_is_ssd"), EngineEvent::Value{TurboScanService::volumeIsSSD(t.root())});
}

// The scan starts at Library itself, so the package, the protected folder, the plain file and the
// socket are all top-level items, where the two engines are allowed to differ.
TEST(ParallelScan, TopLevelDifferences)
{
    TempTree t;
    t.file("Library/Tool.app/Contents/bin", std::string(700, 'b'))
        .file("Library/Tool.app/Contents/lib", std::string(300, 'l'))
        .file("Library/Mail/inbox", "mail")
        .file("Library/plain", "p");
    const std::string socketPath = t.path("Library/sock");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Binding is what creates the socket's entry in the folder. Where it fails, the check for
    // "sock" further down is left out.
    const bool haveSocket = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;

    const Scanned s = scanWith(Engine::parallelThreeWorkers, t.path("Library"), {.hasFullDiskAccess = false});
    const Scanned seq = scanWith(Engine::sequential, t.path("Library"), {.hasFullDiskAccess = false});
    ::close(sock);
    ASSERT_TRUE(s.tree && seq.tree);

    // A top-level package holds its contents alone and is not counted as a file.
    const FileNode* app = child(s.tree->root(), "Tool.app");
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->isDirectory());
    EXPECT_EQ(app->size(), 1000u);
    // The sequential engine adds the package folder's own entry to the 1000 bytes inside.
    EXPECT_EQ(child(seq.tree->root(), "Tool.app")->size(), 1000 + entrySize(t.path("Library/Tool.app")));
    EXPECT_EQ(s.progress.filesScanned, 1);
    // The plain file and the package, which the sequential engine counts as one file.
    EXPECT_EQ(seq.progress.filesScanned, 2);

    // A protected top-level folder is shown empty at its own entry size, and counted as skipped by both.
    const FileNode* mail = child(s.tree->root(), "Mail");
    ASSERT_TRUE(mail);
    EXPECT_TRUE(mail->isDirectory());
    EXPECT_TRUE(mail->children().empty());
    EXPECT_EQ(mail->size(), entrySize(t.path("Library/Mail")));
    // The sequential engine leaves the protected folder out of the tree altogether, though it
    // counts it as skipped.
    EXPECT_EQ(child(seq.tree->root(), "Mail"), nullptr);
    EXPECT_EQ(s.progress.skippedItems, 1);
    EXPECT_EQ(seq.progress.skippedItems, 1);
    // The root is not counted, Mail was not entered and the package is no folder, which leaves
    // none.
    EXPECT_EQ(s.progress.foldersScanned, 0);

    // Kinds never shown stay out at the top level too.
    if (haveSocket) {
        EXPECT_EQ(child(s.tree->root(), "sock"), nullptr);
    }
    expectTreeInvariants(*s.tree);
}

TEST(ParallelScan, TopLevelFilesComeFirstAmongEqualSizes)
{
    TempTree t;
    t.file("folder-a/x", "1234").file("folder-b/x", "1234");
    // Gives the files the size of a whole folder: with an entry of 4096 bytes that is 4100, so all
    // four top-level items tie and only the rule for ties decides their order.
    const std::uint64_t folderSize = 4 + entrySize(t.path("folder-a"));
    t.file("file-z", std::string(folderSize, 'z')).file("file-y", std::string(folderSize, 'y'));
    std::vector<std::string> listedFiles;
    // Tied files must keep the order in which the folder lists them. That order depends on the
    // file system, so it is read here instead of assumed.
    DIR* dir = ::opendir(t.root().c_str());
    while (const dirent* e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, "file-", 5) == 0)
            listedFiles.emplace_back(e->d_name);
    }
    ::closedir(dir);
    const Scanned s = scanWith(Engine::parallelThreeWorkers, t.root());
    ASSERT_TRUE(s.tree);
    const auto children = s.tree->root().children();
    ASSERT_EQ(children.size(), 4u);
    EXPECT_EQ(children[0].name(), listedFiles[0]);
    EXPECT_EQ(children[1].name(), listedFiles[1]);
    // The names of the folders are not checked, because among equal sizes they come in the order
    // in which they were finished.
    EXPECT_TRUE(children[2].isDirectory());
    EXPECT_TRUE(children[3].isDirectory());
}

TEST(ParallelScan, TopLevelFolderOnAnotherFileSystemIsNotEntered)
{
    TempTree t;
    t.dir("mnt").file("neighbour/n", "n");
    if (::mount("vostrand-test", t.path("mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN): " << std::strerror(errno);
    std::FILE* f = std::fopen(t.path("mnt/inside").c_str(), "w");
    std::fputs("content on another volume", f);
    std::fclose(f);
    const Scanned s = scanWith(Engine::parallelThreeWorkers, t.root());
    // Read while the tmpfs is still mounted, since the same path gives the entry of the folder
    // underneath once it is gone.
    const std::uint64_t mountSize = entrySize(t.path("mnt"));
    ::umount2(t.path("mnt").c_str(), MNT_DETACH);
    ASSERT_TRUE(s.tree);
    const FileNode* mnt = child(s.tree->root(), "mnt");
    ASSERT_TRUE(mnt);
    EXPECT_TRUE(mnt->isDirectory());
    EXPECT_TRUE(mnt->children().empty());
    EXPECT_EQ(mnt->size(), mountSize);
    // Only neighbour/n; the file on the mounted volume is not counted.
    EXPECT_EQ(s.progress.filesScanned, 1);
    // neighbour and mnt: a folder on another file system is counted even though it is not entered.
    EXPECT_EQ(s.progress.foldersScanned, 2);
}

// A root that cannot be listed, because it is missing or is a file, gives the error as the only
// update: no progress before it, no completion after it and no event.
TEST(ParallelScan, ListingFailureEndsWithTheEnumerateMessageOnly)
{
    TempTree t;
    t.file("plain.txt", "x");
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case& c : {Case{t.path("missing"), "Failed to enumerate " + t.path("missing") + ": "
                                                       + std::strerror(ENOENT)},
                          Case{t.path("plain.txt"), "Failed to enumerate " + t.path("plain.txt") + ": "
                                                        + std::strerror(ENOTDIR)}}) {
        EventLog log;
        const auto updates = scanAllWith(Engine::parallelThreeWorkers, c.path, {}, &log);
        ASSERT_EQ(updates.size(), 1u) << c.path;
        EXPECT_EQ(std::get<ScanError>(updates[0]), (ScanError{c.message, false}));
        EXPECT_TRUE(log.events.empty());
    }
}

TEST(ParallelScan, ProgressComesPerThousandRecordedItemsAndNeverGoesBack)
{
    TempTree t;
    for (int d = 0; d < 5; ++d)
        for (int i = 0; i < 500; ++i)
            t.file(numbered("d", d) + numbered("/f", i));
    const auto updates = scanAllWith(Engine::parallelThreeWorkers, t.root());
    ASSERT_GE(updates.size(), 2u);
    ASSERT_TRUE(std::holds_alternative<ScanCompleted>(updates.back()));
    // The last two updates are the final progress and the completion; what comes before them was
    // sent during the walk.
    const std::size_t intermediate = updates.size() - 2;
    EXPECT_GE(intermediate, 1u);
    // 2500 files and 5 folders cross 1000 and 2000. If both crossings happen before the reader
    // looks, they arrive as one update, so one is enough and two is the most.
    EXPECT_LE(intermediate, 2u); // 2505 recorded items
    std::int64_t lastFiles = 0;
    for (std::size_t i = 0; i < updates.size() - 1; ++i) {
        const auto& p = std::get<ScanProgress>(updates[i]);
        EXPECT_GE(p.filesScanned, lastFiles);
        lastFiles = p.filesScanned;
    }
    EXPECT_EQ(lastFiles, 2500);
}

TEST(ParallelScan, EndingTheStreamStopsTheWorkersWithoutATreeOrAnEvent)
{
    TempTree t;
    for (int d = 0; d < 40; ++d)
        for (int i = 0; i < 250; ++i)
            t.file(numbered("d", d) + numbered("/f", i));
    // Taken before the first scan, so that a folder left open by a cancelled walk shows as a
    // higher count afterwards.
    const std::size_t before = openDescriptorCount();
    for (const TurboScanSettings& settings :
         {TurboScanSettings{1, TurboScanSharing::whenIdle}, TurboScanSettings{8, TurboScanSharing::everyFolder}}) {
        EventLog log;
        {
            TurboScanService service(platform::Clock::system(), log.reporter(), settings);
            ScanStream stream = service.scan(t.root(), {});
            // With 10,000 files the first progress comes after about a tenth of the walk, which
            // leaves the cancel something to stop.
            auto first = stream.next(std::chrono::seconds(30));
            ASSERT_TRUE(first);
            ASSERT_TRUE(std::holds_alternative<ScanProgress>(*first));
            stream.cancel();
            // To its reader the stream ends at once, even if workers are still on their way out.
            EXPECT_TRUE(stream.atEnd());
            EXPECT_FALSE(stream.tryNext());
        } // the service waits for its scan and workers
        // Checked for one worker only: eight may get through the whole tree before the cancel
        // reaches them, and a completed scan does report.
        if (settings.processors == 1) {
            EXPECT_TRUE(log.events.empty()) << "a cancelled scan reports nothing";
        }
        EXPECT_EQ(openDescriptorCount(), before);
    }
}

TEST(ParallelScan, DestroyingTheServiceCancelsItsScans)
{
    TempTree t;
    for (int d = 0; d < 20; ++d)
        for (int i = 0; i < 20; ++i)
            t.file(numbered("d", d) + numbered("/f", i));
    CancelGate gate;
    TurboScanSettings settings{2, TurboScanSharing::whenIdle};
    settings.beforeEntering = gate.hook();
    // Declared outside the block so that it outlives the service, and what the service sent while
    // being destroyed can still be read.
    ScanStream stream;
    {
        TurboScanService service(platform::Clock::system(), {}, settings);
        stream = service.scan(t.root(), {});
        ASSERT_TRUE(gate.waitUntilHeld()); // the walk cannot complete before the service is destroyed
    }
    // A reader's own cancel ends the stream with nothing more, but here the reader did not ask for
    // the end, so it is told by a closing ScanCancelled.
    const auto updates = collect(stream);
    ASSERT_FALSE(updates.empty());
    EXPECT_TRUE(std::holds_alternative<ScanCancelled>(updates.back())) << "destroying the service cancelled nothing";
}

TEST(ParallelScan, EndingTheStreamStopsTheWalkForEveryWorkerCount)
{
    // 60 folders, far above the 16 that the last check allows for 8 workers, so a walk that went
    // on after the cancel would be noticed.
    TempTree t;
    for (int d = 0; d < 30; ++d)
        t.file(numbered("d", d) + "/sub/f");
    for (const int workers : {1, 2, 3, 8}) {
        CancelGate gate;
        TurboScanSettings settings{workers, TurboScanSharing::everyFolder};
        settings.beforeEntering = gate.hook();
        {
            // The gate's records are read below without a lock. That works because leaving this
            // block destroys the service, which waits for its workers.
            TurboScanService service(platform::Clock::system(), {}, settings);
            ScanStream stream = service.scan(t.root(), {});
            ASSERT_TRUE(gate.waitUntilHeld()) << workers;
            stream.cancel();
        }
        // A worker may be inside the gate or on its way into one folder when the cancel comes; none goes further.
        EXPECT_LE(gate.enteredAfterCancel.size(), std::size_t(workers)) << workers << " workers";
        for (const auto& [thread, entered] : gate.enteredAfterCancel)
            EXPECT_EQ(entered, 1) << workers << " workers: one worker kept entering folders after the cancel";
        // Allows each worker one folder held when the cancel comes and one more entered after it:
        // 6 for 3 workers.
        EXPECT_LE(gate.held.load(), 2 * workers) << workers << " workers: folders entered after the cancel";
    }
}

TEST(ParallelScan, InstancesMadeWithoutAReporterUseTheInstalledDefault)
{
    TempTree t;
    t.file("a/b", "bytes");
    EventLog log;
    TurboScanService::setDefaultReporter(log.reporter());
    {
        TurboScanService service(platform::Clock::system());
        // Clearing the default here also keeps services made by later tests from reporting to a
        // log that no longer exists.
        TurboScanService::setDefaultReporter({}); // taken when the service was made
        ScanStream stream = service.scan(t.root(), {});
        collect(stream);
    }
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].name, "scan_turbo_completed");
    EXPECT_EQ(log.events[0].properties.at("file_count"), EngineEvent::Value{std::int64_t{1}});
}

TEST(ParallelScan, WorkerCountIsTheProcessorCountWithinOneToEight)
{
    struct Case {
        int processors;
        int workers;
    };
    // Zero and negative counts are raised to 1, so a scan has a worker in any case, and counts
    // above 8 are cut to 8.
    for (const Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{4, 4}, Case{8, 8}, Case{10, 8}, Case{64, 8}}) {
        EXPECT_EQ(TurboScanService::workerCount(c.processors), c.workers) << c.processors;
    }
    // The count given in the settings passes through the same limits: 10 gives 8.
    EXPECT_EQ(TurboScanService(platform::Clock::system(), {}, {10, {}}).workerCount(), 8);
    EXPECT_EQ(TurboScanService(platform::Clock::system(), {}, {1, {}}).workerCount(), 1);
    EXPECT_EQ(TurboScanService().workerCount(),
              TurboScanService::workerCount(TurboScanService::availableProcessors()));
}

TEST(ParallelScan, WorkersRunAtTheRaisedNiceValueAndTheCallerKeepsItsOwn)
{
    TempTree t;
    for (int d = 0; d < 8; ++d)
        t.file(numbered("d", d) + "/sub/f", "x");
    // The test run may itself have been started with a raised nice value, so the expected values
    // are counted from the caller's and not from 0.
    const int callers = platform::thisThreadsNiceness();
    for (const int niceness : {0, 4}) {
        std::mutex mutex;
        std::vector<int> seen;
        TurboScanSettings settings{4, TurboScanSharing::everyFolder};
        settings.niceness = niceness;
        settings.beforeEntering = [&](std::string_view, const std::function<bool()>&) {
            // Several workers can be in the hook at once, and all of them add to the same vector.
            const std::lock_guard lock(mutex);
            seen.push_back(platform::thisThreadsNiceness());
        };
        TurboScanService service(platform::Clock::system(), {}, settings);
        ScanStream stream = service.scan(t.root(), {});
        const Scanned s = finished(collect(stream), "niceness");
        ASSERT_TRUE(s.tree) << niceness;
        EXPECT_EQ(s.tree->root().fileCount(), 8u) << niceness;
        ASSERT_FALSE(seen.empty()) << niceness;
        for (const int value : seen)
            EXPECT_EQ(value, std::min(callers + niceness, 19)) << "niceness " << niceness;
        EXPECT_EQ(platform::thisThreadsNiceness(), callers) << "the caller's own thread was lowered";
    }
}

TEST(ParallelScan, DealsEntryIToBucketIModuloWorkers)
{
    using Buckets = std::vector<std::vector<std::size_t>>;
    // Entry 3 goes back to bucket 0 and entry 4 to bucket 1, as 3 % 3 = 0 and 4 % 3 = 1. Within a
    // bucket the entries keep their order.
    EXPECT_EQ(TurboScanService::deal(5, 3), (Buckets{{0, 3}, {1, 4}, {2}}));
    // With fewer entries than workers the spare buckets stay, empty, so there is one bucket for
    // each worker.
    EXPECT_EQ(TurboScanService::deal(2, 4), (Buckets{{0}, {1}, {}, {}}));
    EXPECT_EQ(TurboScanService::deal(3, 1), (Buckets{{0, 1, 2}}));
    EXPECT_EQ(TurboScanService::deal(0, 2), (Buckets{{}, {}}));
}

TEST(ParallelScan, TheSharedInstanceScansWithTheDefaultWorkersAndStaysForTheNextScan)
{
    TurboScanService& shared = TurboScanService::shared();
    EXPECT_EQ(shared.workerCount(), TurboScanService::workerCount(TurboScanService::availableProcessors()));
    TempTree t;
    t.file("a/one", std::string(300, 'a')).file("two", std::string(200, 'b'));
    // The second run shows that the end of one scan leaves the shared instance ready for another.
    for (int run = 0; run < 2; ++run) {
        ScanStream stream = TurboScanService::shared().scan(t.root(), {});
        const Scanned s = finished(collect(stream), "the shared instance");
        ASSERT_TRUE(s.tree) << "run " << run;
        EXPECT_EQ(s.progress.filesScanned, 2) << "run " << run;
        // 300 + 200 bytes; the entry of folder "a" is not part of this count.
        EXPECT_EQ(s.progress.bytesScanned, 500u) << "run " << run;
    }
}

TEST(ParallelScan, HeadlessTurboRunsTheParallelEngine)
{
    TempTree t;
    t.file("only", std::string(1000, 'o'));
    // The parallel root leaves out its own entry: a total of exactly 1000 bytes tells the engines apart.
    for (const bool turbo : {true, false}) {
        HeadlessScan::Options options;
        options.path = t.root();
        options.turbo = turbo;
        options.json = true;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_EQ(HeadlessScan::run(options, out, err), 0);
        std::rewind(out);
        std::string report(4096, '\0');
        // Cuts the buffer to what was really read, so the zero bytes behind the report are not
        // searched or printed.
        report.resize(std::fread(report.data(), 1, report.size(), out));
        std::fclose(out);
        std::fclose(err);
        // The comma closes the number, so that 1000 cannot match the start of a longer one such as
        // 10004.
        const std::string size = "\"size\":" + std::to_string(turbo ? 1000 : 1000 + entrySize(t.root())) + ",";
        EXPECT_NE(report.find(size), std::string::npos) << report;
    }
}

TEST(ScanEngines, AgreeOnUnreadableFoldersAsAnUnprivilegedUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the scans as another user";
    TempTree t;
    t.file("top-locked/secret", std::string(500, 's'))
        .file("deep/a/locked/secret", std::string(300, 's'))
        .file("deep/a/open/visible", "vv")
        .file("deep/b/Locked.app/Contents/bin", std::string(700, 'b'))
        .file("deep/c/x", "x");
    // The root is opened to other users because the child has to list it after giving up its
    // rights. The three locked folders get mode 0 last, once their contents have been written.
    t.chmod("", 0755).chmod("top-locked", 0).chmod("deep/a/locked", 0).chmod("deep/b/Locked.app", 0);

    // The scans run in a child that has given up root, so the folders are really unreadable; it exits 0 when both
    // engines agree and the unreadable folders are empty, size 0 and skipped.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The groups go first, since changing them needs the rights that setresuid gives away.
        // Real, effective and saved ids are all set, so the child cannot return to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
            || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        // A failure recorded in the child does not reach the parent's test result; only the exit
        // code does.
        const Scanned seq = finished(scanAllWith(Engine::sequential, t.root()), "sequential");
        const Scanned par = finished(scanAllWith(Engine::parallelEveryFolderHandedOff, t.root()), "parallel");
        // _exit ends the child without running destructors, so it does not try to remove the
        // temporary tree, which the parent still uses.
        if (!seq.tree || !par.tree)
            ::_exit(3);
        const FileNode* deep = child(par.tree->root(), "deep");
        const FileNode* locked = deep ? child(*child(*deep, "a"), "locked") : nullptr;
        const FileNode* topLocked = child(par.tree->root(), "top-locked");
        // The three skipped items are top-locked, deep/a/locked and the package deep/b/Locked.app.
        const bool agree = comparable(seq.tree->root()) == comparable(par.tree->root())
            && seq.progress.skippedItems == 3 && par.progress.skippedItems == 3;
        const bool empty = locked && locked->size() == 0 && locked->children().empty() && topLocked
            && topLocked->size() == 0;
        ::_exit(agree && empty ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the engines disagree, 2: cannot drop privileges, 3: a scan failed";
}
