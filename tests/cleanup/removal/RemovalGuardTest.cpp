/*
 * Tests which paths the removal guard refuses and with which sentence: by spelling (checkPath), by
 * what is on disk (check), and by a judgement taken first and confirmed later (judge, then
 * confirm). The home folder and the source of the mount table are handed to the guard, so a test
 * can fix both. The last test needs real mounts: a forked child builds the judgement rows in its
 * own mount namespace and reports the guard's answers, and the parent compares them.
 */
#include "ChildProcess.h"
#include "JudgementRows.h"

#include "Vostrand/cleanup/removal/RemovalGuard.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace vostrand;
using testsupport::TempTree;

namespace {

platform::MountEntry mountAt(const std::string& path)
{
    platform::MountEntry entry;
    entry.mountPoint = path;
    return entry;
}

// An empty mount table leaves the system folders and the home folder as the grounds for refusing
// an existing local path.
RemovalGuard withoutMounts(const std::string& home)
{
    return RemovalGuard(home, [] { return std::vector<platform::MountEntry> {}; });
}

} // namespace

TEST(RemovalGuard, RefusesSystemHomeAndMountFoldersByPath)
{
    const std::vector<platform::MountEntry> mounts {mountAt("/"), mountAt("/media/usb stick"), mountAt("/srv/data")};
    // The home folder is given with a trailing slash on purpose; the cases below ask for it
    // without one.
    const RemovalGuard guard("/home/ann/", [&] { return mounts; });
    // Repeated slashes, trailing slashes and "." must not hide a protected folder, while a path
    // with ".." is refused outright. The allowed cases are near misses: "/home/anna" merely begins
    // with the same letters as "/home/ann", and "/srv/data/old.iso" lies on a mount without being
    // its root.
    const std::pair<std::string, std::string> cases[] = {
        {"/", RemovalGuard::kSystemFolder},
        {"//", RemovalGuard::kSystemFolder},
        {"/usr", RemovalGuard::kSystemFolder},
        {"/usr/", RemovalGuard::kSystemFolder},
        {"/home", RemovalGuard::kSystemFolder},
        {"/home/ann", RemovalGuard::kHomeFolder},
        {"/home/./ann/", RemovalGuard::kHomeFolder},
        {"/media/usb stick", RemovalGuard::kMountPoint},
        {"/srv/data/", RemovalGuard::kMountPoint},
        {"relative/item", RemovalGuard::kNotLocal},
        {"", RemovalGuard::kNotLocal},
        {"/home/ann/x/../..", RemovalGuard::kNotLocal},
        {"/home/ann/Documents", ""},
        {"/home/anna", ""},
        {"/srv/data/old.iso", ""},
        {"/media/usb stick/photo.jpg", ""},
    };
    for (const auto& [path, refusal] : cases)
        EXPECT_EQ(guard.checkPath(path), refusal) << path;
}

TEST(RemovalGuard, TheFullCheckAlsoWantsAnExistingItem)
{
    TempTree tree;
    tree.file("kept.txt", "x").symlink("dangling", "nowhere");
    const RemovalGuard guard = withoutMounts("/home/nobody-here");
    EXPECT_EQ(guard.check(tree.path("kept.txt")), "");
    EXPECT_EQ(guard.check(tree.path("dangling")), ""); // the link itself is the item
    EXPECT_EQ(guard.check(tree.path("gone.txt")), RemovalGuard::kMissing);
    EXPECT_EQ(guard.check("/etc"), RemovalGuard::kSystemFolder);
}

TEST(RemovalGuard, JudgesWhatALinkedPathLeadsToWithoutAnyMount)
{
    TempTree tree;
    // h leads to var, so the home folder handed to the guard as h/home/ann is really var/home/ann.
    // Both spellings, the folders above them and the link h itself must be refused.
    tree.file("var/home/ann/notes.txt", "n")
        .file("var/home/ann/.profile", "p")
        .file("var/home/anna/x", "x")
        .symlink("h", "var")
        .symlink("to-root", "/")
        .symlink("var/home/ann/link-to-home", "..")
        .symlink("home-link", "var/home/ann");
    const RemovalGuard guard = withoutMounts(tree.path("h/home/ann"));
    const std::pair<std::string, std::string> cases[] = {
        {tree.path("var/home/ann"), RemovalGuard::kHomeFolder},
        {tree.path("h/home/ann/"), RemovalGuard::kHomeFolder},
        {tree.path("var/home"), RemovalGuard::kHomeFolder},
        {tree.path("var"), RemovalGuard::kHomeFolder},
        {tree.path("h"), RemovalGuard::kHomeFolder}, // the link the home folder is spelled through
        {tree.path("to-root/etc"), RemovalGuard::kSystemFolder},
        {tree.path("to-root/etc/../etc"), RemovalGuard::kNotLocal},
        {tree.path("h/home/ann/notes.txt"), ""},
        {tree.path("h/home/ann/.profile"), ""},
        {tree.path("var/home/anna"), ""},
        {tree.path("var/home/ann/link-to-home"), ""}, // a link inside is only a link
        {tree.path("home-link"), ""},
    };
    for (const auto& [path, refusal] : cases)
        EXPECT_EQ(guard.check(path), refusal) << path;
}

TEST(RemovalGuard, AJudgementNamesTheItemInTheFolderItOpened)
{
    TempTree tree;
    tree.file("real/item.txt", "12345").symlink("via", "real");
    const RemovalGuard guard = withoutMounts("/home/nobody-here");
    const RemovalGuard::Judgement judged = guard.judge(tree.path("via/item.txt"));
    ASSERT_TRUE(judged.allowed()) << judged.refusal << " " << judged.error;
    EXPECT_EQ(judged.name, "item.txt");
    EXPECT_EQ(judged.item.size, 5u);
    // Confirming succeeds while the name still stands for the judged file, which gives the later
    // kChanged its meaning.
    EXPECT_EQ(guard.confirm(tree.path("via/item.txt"), judged), "");

    // The same name now stands for another file: the judgement no longer holds.
    tree.file("real/item.txt.new", "other");
    // rename puts a different file under the old name in one step, so the name exists throughout
    // and only the identity of the item tells the difference.
    ASSERT_EQ(std::rename(tree.path("real/item.txt.new").c_str(), tree.path("real/item.txt").c_str()), 0);
    EXPECT_EQ(guard.confirm(tree.path("via/item.txt"), judged), RemovalGuard::kChanged);
    tree.remove("real/item.txt");
    EXPECT_EQ(guard.confirm(tree.path("via/item.txt"), judged), RemovalGuard::kMissing);
}

TEST(RemovalGuard, TheRealMountTableRefusesTheRootsOfMountedFileSystems)
{
    const RemovalGuard guard;
    // Other tests of the suite mount a scratch file system for a moment: one unmounted between the reading and the
    // check is no mount any more, and the guard rightly lets it be. Those still mounted must be refused.
    const auto stillMounted = [](const std::string& point) {
        const auto table = platform::readMountTable();
        return std::any_of(table.begin(), table.end(),
                           [&](const platform::MountEntry& entry) { return entry.mountPoint == point; });
    };
    for (const platform::MountEntry& mount : platform::readMountTable()) {
        // The root is refused as a system folder whatever the mount table says, so it would prove
        // nothing here.
        if (mount.mountPoint.size() <= 1)
            continue;
        const bool refusedPath = !guard.checkPath(mount.mountPoint).empty();
        const bool refused = !guard.check(mount.mountPoint).empty();
        // The table is read again only after a check let the path through. A mount that is gone by
        // then is skipped; one still listed goes on to fail below.
        if ((!refusedPath || !refused) && !stillMounted(mount.mountPoint))
            continue;
        EXPECT_TRUE(refusedPath) << mount.mountPoint;
        EXPECT_TRUE(refused) << mount.mountPoint;
    }
}

TEST(RemovalGuard, JudgesTheItemNotTheSpellingOfItsPath)
{
    TempTree tree;
    const auto report = removaltest::runInChild([&](removaltest::Reporter& out) {
        if (!removaltest::enterPrivateMountNamespace())
            return removaltest::kNotPossible;
        const auto rows = removaltest::buildJudgementRows(tree.root());
        if (!rows)
            return removaltest::kNotPossible;
        for (const removaltest::JudgementRow& row : *rows) {
            const RemovalGuard guard(row.home, [] { return platform::readMountTable(); });
            out.set(row.name + "|expected", row.sentence);
            // Rows without a swap need one question. Rows with one are judged first, then changed
            // on disk, then confirmed, so that the answer must come from the state after the swap.
            if (!row.swap) {
                out.set(row.name + "|said", guard.check(row.path));
                continue;
            }
            const RemovalGuard::Judgement judged = guard.judge(row.path);
            out.set(row.name + "|judged", judged.allowed() ? "allowed" : judged.refusal);
            // 2 differs from kNotPossible, so a failed swap fails the test instead of skipping it.
            if (!row.swap())
                return 2;
            out.set(row.name + "|said", guard.confirm(row.path, judged));
        }
        return 0;
    });
    if (report.exitCode == removaltest::kNotPossible)
        GTEST_SKIP() << "mounting is not permitted here";
    ASSERT_EQ(report.exitCode, 0);
    int rows = 0;
    for (const auto& [key, value] : report.values) {
        // The part after the last bar tells what was reported. Looping over the "expected" keys
        // visits each row once, and at() throws if its answer is missing.
        const auto bar = key.rfind('|');
        if (key.substr(bar + 1) != "expected")
            continue;
        ++rows;
        const std::string name = key.substr(0, bar);
        EXPECT_EQ(report.values.at(name + "|said"), value) << name;
        if (report.values.count(name + "|judged")) {
            EXPECT_EQ(report.values.at(name + "|judged"), "allowed") << name << ": the path was fine when judged";
        }
    }
    // Three mounts, three spellings of the home folder and one swapped ancestor. The count keeps
    // an empty report from passing.
    EXPECT_EQ(rows, 7);
}
