#include "Vostrand/cleanup/DuplicateRemoval.h"
#include "Vostrand/cleanup/finder/DuplicateService.h"
#include "filetree/ScanTestSupport.h"
#include "support/TempTree.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

using testsupport::TempTree;
using vostrand::DuplicateRemoval;
using vostrand::TrashService;

namespace {

// The groups the real finder makes of a real tree.
std::vector<vostrand::DuplicateGroup> findGroups(const vostrand::FileTreePtr& tree)
{
    vostrand::DuplicateService service;
    vostrand::DuplicateStream stream = service.findDuplicates(tree, &tree->root());
    while (auto update = stream.next(std::chrono::seconds(30))) {
        if (auto* done = std::get_if<vostrand::DuplicateScanCompleted>(&*update))
            return done->groups;
    }
    ADD_FAILURE() << "the search did not complete";
    return {};
}

// Records what it was asked to remove and reports it all removed, 10 bytes each.
struct RecordingRemove {
    std::vector<std::string> asked;
    DuplicateRemoval::Remove function()
    {
        return [this](const std::vector<std::string>& paths) {
            asked.insert(asked.end(), paths.begin(), paths.end());
            TrashService::RemovalOutcome outcome;
            outcome.succeeded = paths;
            outcome.bytesFreed = 10 * paths.size();
            return outcome;
        };
    }
};

struct KeeperCase {
    const char* name;
    std::function<void(TempTree&)> change; // done to the group's files after the search
    bool moves;
};

// New bytes over the old ones, through the same inode and at the same size.
void rewriteInPlace(TempTree& t, const std::string& relative, char byte)
{
    const int fd = ::open(t.path(relative).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << relative;
    const std::string content(3000, byte);
    EXPECT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

} // namespace

TEST(DuplicateRemoval, AGroupMovesOnlyWhileItsFilesAreStillTheOnesThatWereRead)
{
    const std::vector<KeeperCase> cases = {
        {"kept copy untouched", [](TempTree&) {}, true},
        {"kept copy removed", [](TempTree& t) { t.remove("keep/x"); }, false},
        {"kept copy replaced by another file of that size",
         [](TempTree& t) {
             // Made before the old one goes, so it cannot reuse its inode number.
             t.file("keep/x.new", std::string(3000, 'x'));
             ASSERT_EQ(::rename(t.path("keep/x.new").c_str(), t.path("keep/x").c_str()), 0);
         },
         false},
        {"kept copy now a symbolic link to a copy",
         [](TempTree& t) {
             t.remove("keep/x");
             t.symlink("keep/x", t.path("other/y"));
         },
         false},
        {"kept copy grown", [](TempTree& t) { t.file("keep/x", std::string(3001, 'x')); }, false},
        {"kept copy rewritten in place, same size", [](TempTree& t) { rewriteInPlace(t, "keep/x", 'z'); }, false},
        {"a copy to move changed since the search", [](TempTree& t) { rewriteInPlace(t, "other/y", 'z'); }, false},
        {"a copy to move replaced by a FIFO",
         [](TempTree& t) {
             t.remove("other/y");
             ASSERT_EQ(::mkfifo(t.path("other/y").c_str(), 0644), 0);
         },
         false},
    };
    for (const KeeperCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree t;
        t.file("keep/x", std::string(3000, 'x')).file("other/y", std::string(3000, 'x'));
        t.file("third/a", std::string(2000, 'a')).file("third/b", std::string(2000, 'a'));
        const auto scanned = scantest::scanTree(t.root());
        ASSERT_TRUE(scanned.tree);
        const auto groups = findGroups(scanned.tree);
        ASSERT_EQ(groups.size(), 2u);
        // Keep "keep/x" of the first group whatever its walk order; the second group keeps its first copy.
        const auto& xy = groups[0].sizeBytes == 3000 ? groups[0] : groups[1];
        const auto& ab = groups[0].sizeBytes == 3000 ? groups[1] : groups[0];
        const std::size_t keep = xy.files[0]->path() == t.path("keep/x") ? 0 : 1;
        std::vector<DuplicateRemoval::Request> requests = {{xy, {1 - keep}}, {ab, {1}}};
        c.change(t);

        RecordingRemove remove;
        const TrashService::RemovalOutcome outcome = DuplicateRemoval::run(requests, remove.function());
        const std::string y = t.path("other/y");
        const std::string b = ab.files[1]->path();
        if (c.moves) {
            EXPECT_EQ(remove.asked, (std::vector<std::string> {y, b}));
            EXPECT_EQ(outcome.succeeded, (std::vector<std::string> {y, b}));
            EXPECT_TRUE(outcome.failed.empty());
            EXPECT_EQ(outcome.bytesFreed, 20u);
        } else {
            EXPECT_EQ(remove.asked, (std::vector<std::string> {b})) << "the other group still moves";
            EXPECT_EQ(outcome.succeeded, (std::vector<std::string> {b}));
            // Every row runs even when one fails.
            EXPECT_EQ(outcome.failed, (std::vector<TrashService::RemovalFailure> {{y, DuplicateRemoval::kNoCopyLeft}}));
        }
    }
}

TEST(DuplicateRemoval, RemovingEveryCopyOfAGroupMovesNone)
{
    TempTree t;
    t.file("a", std::string(2000, 'a')).file("b", std::string(2000, 'a'));
    const auto scanned = scantest::scanTree(t.root());
    const auto groups = findGroups(scanned.tree);
    ASSERT_EQ(groups.size(), 1u);
    RecordingRemove remove;
    const auto outcome = DuplicateRemoval::run({{groups[0], {0, 1}}}, remove.function());
    EXPECT_TRUE(remove.asked.empty());
    EXPECT_EQ(outcome.failed.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(t.path("a")));
    EXPECT_TRUE(std::filesystem::exists(t.path("b")));
}

TEST(DuplicateRemoval, MovesToTheTrashForReal)
{
    TempTree t;
    t.file("files/a", std::string(2000, 'a')).file("files/b", std::string(2000, 'a')).dir("data");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(t.path("data")));
    const auto scanned = scantest::scanTree(t.path("files"));
    const auto groups = findGroups(scanned.tree);
    ASSERT_EQ(groups.size(), 1u);
    const auto outcome = DuplicateRemoval::run({{groups[0], {1}}});
    qputenv("XDG_DATA_HOME", oldData);
    ASSERT_EQ(outcome.succeeded.size(), 1u);
    EXPECT_EQ(outcome.bytesFreed, 2000u);
    EXPECT_FALSE(std::filesystem::exists(outcome.succeeded[0]));
    EXPECT_TRUE(std::filesystem::exists(groups[0].files[0]->path()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path("data/Trash/files")),
                            std::filesystem::directory_iterator {}),
              1);
}
