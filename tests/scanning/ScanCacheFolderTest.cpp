/*
 * Checks how the scan cache folder looks after its files on a real temporary directory: which
 * names count as temporaries, how a save's temporary is locked, put in place or dropped, what
 * eviction removes, and when an entry may be retired. Locks play the part of other instances,
 * since flock conflicts between separately opened descriptors even within one process. The tests
 * call ready() before they write into the folder. An entry is a tree file and a sidecar under one
 * key.
 */
#include "Vostrand/scanning/ScanCacheFolder.h"
#include "scanning/ScanCacheFiles.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vostrand;
using namespace scancachetest;

namespace {

// Sixteen lower-case hexadecimal digits, the form the name table below accepts as a key.
constexpr const char* kKey = "0123456789abcdef";

class ScanCacheFolderTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return m_home.path("scans/" + name); }

    // The order matters: the folder's path is computed from the temporary tree, which must be
    // constructed first and destroyed last.
    testsupport::TempTree m_home;
    const ScanCacheFolder m_folder {m_home.path("scans")};
};

// Whether another holder (another instance's sweep) could take the file's lock now.
bool lockableByAnother(const std::string& path)
{
    // Opening the file anew gives a separate open file description, so this lock competes with the
    // one a save holds. The non-blocking flag makes it fail at once instead of waiting forever. A
    // file that cannot be opened counts as not lockable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool lockable = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the only descriptor also releases the lock, so the probe leaves nothing held behind.
    if (fd >= 0)
        ::close(fd);
    return lockable;
}

} // namespace

TEST_F(ScanCacheFolderTest, OnlyNamesTheStoreMakesAreTemporaries)
{
    // Each rejected row departs from a valid name in a single respect, so a failure points at the
    // part of the pattern that was loosened.
    const struct {
        std::string name;
        bool temporary;
    } rows[] = {
        {std::string(kKey) + ".cache.tmp-Ab12Cd", true},
        {std::string(kKey) + ".meta.json.tmp-zZ9900", true},
        {"notes.tmp-draft.txt", false},
        {std::string(kKey) + ".cache", false},
        {std::string(kKey) + ".cache.tmp", false},
        {std::string(kKey) + ".cache.tmp-Ab12C", false},        // five characters
        {std::string(kKey) + ".cache.tmp-Ab12Cd7", false},      // seven
        {std::string(kKey) + ".cache.tmp-Ab_2Cd", false},       // not a letter or digit
        {"0123456789ABCDEF.cache.tmp-Ab12Cd", false},           // a key is lower case
        {"0123456789abcde.cache.tmp-Ab12Cd", false},            // fifteen digits
        {"0123456789abcdefa.cache.tmp-Ab12Cd", false},          // seventeen
        {std::string(kKey) + ".meta.tmp-Ab12Cd", false},        // no such file of an entry
        {std::string(kKey) + ".cache.tmp-Ab12Cd.cache", false}, // a name built on one
    };
    for (const auto& row : rows)
        EXPECT_EQ(ScanCacheFolder::isTemporaryName(row.name), row.temporary) << row.name;
}

TEST_F(ScanCacheFolderTest, ATemporaryIsHeldFromItsMakingUntilItIsInPlaceOrGone)
{
    ASSERT_TRUE(m_folder.ready());
    const std::string target = m_folder.treeFilePath(kKey);
    std::string dropped;
    {
        // This temporary is never put in place, so leaving the block must delete it. While it
        // lives, neither another lock nor a sweep may take it.
        auto temporary = ScanCacheFolder::Temporary::create(target);
        ASSERT_TRUE(temporary);
        dropped = temporary->path();
        EXPECT_TRUE(ScanCacheFolder::isTemporaryName(dropped.substr(dropped.rfind('/') + 1))) << dropped;
        EXPECT_FALSE(lockableByAnother(dropped));
        m_folder.sweepUnheldTemporaries();
        EXPECT_TRUE(exists(dropped)) << "a sweep took a temporary its save holds";
    }
    EXPECT_FALSE(exists(dropped)) << "a temporary not put in place outlived its save";

    auto temporary = ScanCacheFolder::Temporary::create(target);
    ASSERT_TRUE(temporary);
    // The callback reports success only if all four bytes were written.
    ASSERT_TRUE(temporary->write([](int fd) { return ::write(fd, "tree", 4) == 4; }));
    const std::string made = temporary->path();
    ASSERT_TRUE(temporary->putInPlace(target));
    EXPECT_FALSE(exists(made));
    // Destroying a temporary after it was put in place must not remove the target, which is why
    // the content is read only after this reset.
    temporary.reset();
    EXPECT_EQ(readFile(target), "tree");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Eviction goes by age for entries and any other file, and by the lock alone for temporaries: a save stopped for an
// hour or more (a stopped process, a laptop asleep) still holds its own.
TEST_F(ScanCacheFolderTest, EvictsFilesOlderThanThirtyDaysAndTemporariesNoSaveHoldsButNotHiddenOnes)
{
    ASSERT_TRUE(m_folder.ready());
    const testsupport::FakeClock clock;
    using std::chrono::hours;
    constexpr hours day {24};
    // Age is measured against a 30-day limit, so the ordinary file at 31 days goes and the one at
    // 29 days stays. The hidden file stays even at 400 days.
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool held;
        bool stays;
    } rows[] = {
        {"0123456789abcdef.cache", 31 * day, false, false},
        {"0123456789abcdef.meta.json", 29 * day, false, true},
        {".hidden", 400 * day, false, true},
        {"notes.txt", 31 * day, false, false},
        // Not a name a save makes: someone else's file, under the 30-day rule alone.
        {"fedcba9876543210.cache.tmp", 60 * day, false, false},
        {"notes.tmp-draft.txt", hours(2), false, true},
        {"old.tmp-draft.txt", 31 * day, false, false},
        // A killed save's temporary goes whatever its age; one a save holds stays whatever its age.
        {"fedcba9876543210.cache.tmp-Ab12Cd", std::chrono::seconds(60), false, false},
        {"fedcba9876543210.meta.json.tmp-Ef56Gh", hours(2), false, false},
        {"fedcba9876543210.cache.tmp-Xy34Zw", hours(2), true, true},
        {"fedcba9876543210.meta.json.tmp-Qr78St", 60 * day, true, true},
    };
    // The locks must last through the eviction, so the holders live outside the loop. When the
    // vector grows, moving a holder hands over its descriptor and the lock is not dropped.
    std::vector<HeldFile> holders;
    for (const auto& row : rows) {
        writeText(path(row.name), "x");
        // The age is set after the writing, because writing would bring the modification time back
        // to the present.
        age(path(row.name), clock.now(), row.age);
        if (row.held)
            holders.emplace_back(path(row.name));
    }
    m_folder.evictStaleEntries(clock.now());
    for (const auto& row : rows)
        EXPECT_EQ(exists(path(row.name)), row.stays) << row.name;
}

TEST_F(ScanCacheFolderTest, RetiresAnEntryOnlyWhileItIsTheOneNamedAndTheFolderIsFree)
{
    ASSERT_TRUE(m_folder.ready());
    // What happens between the moment an entry is named and the moment it is retired.
    enum class Meanwhile { nothing, replaced, noEntry, folderHeld };
    const struct {
        const char* name;
        Meanwhile meanwhile;
        ScanCacheFolder::Retirement retirement;
        bool entryStays;
    } rows[] = {
        {"the entry named", Meanwhile::nothing, ScanCacheFolder::Retirement::removed, false},
        {"another entry in its place", Meanwhile::replaced, ScanCacheFolder::Retirement::newerKept, true},
        {"no entry", Meanwhile::noEntry, ScanCacheFolder::Retirement::removed, false},
        {"the folder locked by another instance", Meanwhile::folderHeld, ScanCacheFolder::Retirement::lockHeld, true},
    };
    const std::string tree = m_folder.treeFilePath(kKey);
    const std::string sidecar = m_folder.sidecarPath(kKey);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from a complete entry, whatever the row before it left.
        writeText(tree, "tree");
        writeText(sidecar, "{}");
        // The identity is taken before the switch changes anything, so it describes the entry as
        // the caller first saw it.
        const ScanCacheFolder::Identity named = ScanCacheFolder::Identity::of(sidecar);
        // Declared inside the loop so that the other instance's lock is released at the end of its
        // row.
        std::optional<ScanCacheFolder::Lock> otherInstance;
        switch (row.meanwhile) {
        case Meanwhile::nothing:
            break;
        case Meanwhile::replaced:
            // A save's rename: a new file, whatever its dates and size.
            writeText(sidecar + ".new", "{}");
            // The new sidecar has the same content as the old one, so only the identity of the
            // file can show that it was replaced.
            ASSERT_EQ(::rename((sidecar + ".new").c_str(), sidecar.c_str()), 0);
            break;
        case Meanwhile::noEntry:
            ::unlink(tree.c_str());
            ::unlink(sidecar.c_str());
            // Retiring an entry that is already gone counts as removed, not as a failure.
            break;
        case Meanwhile::folderHeld:
            // Even a shared lock is enough to keep the entry from being retired.
            otherInstance.emplace(m_folder, ScanCacheFolder::Lock::Kind::shared);
            break;
        }
        EXPECT_EQ(m_folder.retireEntry(kKey, [&] { return named; }), row.retirement);
        // An entry counts as staying only if both of its files are still there.
        EXPECT_EQ(exists(tree) && exists(sidecar), row.entryStays);
        ::unlink(tree.c_str());
        ::unlink(sidecar.c_str());
    }
}
