/*
 * Checks a DuplicateGroupsModel directly through its roles and signals, with groups made from an
 * in-memory tree, so no file is touched. setGroups() lists the groups, rowShown() gives a row its
 * first ticks, and setChecked() changes them. trash() then asks for the ticked copies through
 * trashRequested and removes nothing itself. The view state belongs to the group's id, not to its
 * row.
 */
#include "CleanupTestSupport.h"

#include "Vostrand/cleanup/DuplicateGroupsModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace cleanuptest;
using vostrand::DuplicateGroupsModel;

namespace {

QVariant role(const DuplicateGroupsModel& model, int row, DuplicateGroupsModel::Role r)
{
    return model.data(model.index(row), r);
}

QVariantList files(const DuplicateGroupsModel& model, int row)
{
    return role(model, row, DuplicateGroupsModel::FilesRole).toList();
}

// Swaps HOME for the length of a scope. The destructor puts the old value back even when a failed
// ASSERT leaves the test early, so later tests don't see the changed one.
struct ScopedHome {
    explicit ScopedHome(const QByteArray& home) : m_old(qgetenv("HOME")) { qputenv("HOME", home); }
    ~ScopedHome() { qputenv("HOME", m_old); }
    QByteArray m_old;
};

} // namespace

TEST(DuplicateGroupsModel, EveryCopyButTheFirstStartsTickedAndGoesToTheTrashInGroupOrder)
{
    const auto tree = virtualTree();
    DuplicateGroupsModel model;
    model.setGroups({groupOf(tree, "g1", {"one/a", "two/a", "one/b"})});
    EXPECT_EQ(role(model, 0, DuplicateGroupsModel::TitleRole).toString(), QStringLiteral("3 copies · 4.0 KB each"));
    // One copy is meant to stay, so two of the three count as recoverable: 2 × 4096 = 8192 bytes,
    // or 8.0 KB.
    EXPECT_EQ(role(model, 0, DuplicateGroupsModel::WasteRole).toString(), QStringLiteral("8.0 KB recoverable"));
    // Ticks come with the first rowShown(), so until then nothing is selected.
    EXPECT_EQ(role(model, 0, DuplicateGroupsModel::SelectedCountRole).toInt(), 0);

    model.rowShown(0);
    EXPECT_EQ(role(model, 0, DuplicateGroupsModel::TrashLabelRole).toString(), QStringLiteral("Trash 2"));
    EXPECT_FALSE(role(model, 0, DuplicateGroupsModel::AllSelectedRole).toBool());
    const QVariantList list = files(model, 0);
    ASSERT_EQ(list.size(), 3);
    EXPECT_FALSE(list[0].toMap()[QStringLiteral("checked")].toBool());
    EXPECT_TRUE(list[1].toMap()[QStringLiteral("checked")].toBool());

    QSignalSpy trash(&model, &DuplicateGroupsModel::trashRequested);
    model.trash(0);
    ASSERT_EQ(trash.count(), 1);
    // The signal's second argument holds positions within the group's files. Position 0, the first
    // copy, isn't among them.
    EXPECT_EQ(trash.at(0).at(1).value<std::vector<std::size_t>>(), (std::vector<std::size_t> {1, 2}));
}

TEST(DuplicateGroupsModel, UntickingEveryCopyHidesTheButtonUntilTheRowIsShownAgain)
{
    const auto tree = virtualTree();
    DuplicateGroupsModel model;
    model.setGroups({groupOf(tree, "g1", {"one/a", "two/a"})});
    model.rowShown(0);
    model.setChecked(0, 1, false);
    EXPECT_EQ(role(model, 0, DuplicateGroupsModel::SelectedCountRole).toInt(), 0);
    QSignalSpy trash(&model, &DuplicateGroupsModel::trashRequested);
    // With nothing ticked the request is dropped, and no signal with an empty list goes out.
    model.trash(0);
    EXPECT_EQ(trash.count(), 0);

    // Even the first copy may be ticked by hand. Copy 1 is still unticked, so the label counts
    // one.
    model.setChecked(0, 0, true);
    EXPECT_EQ(role(model, 0, DuplicateGroupsModel::TrashLabelRole).toString(), QStringLiteral("Trash 1"));
    model.setChecked(0, 0, false);
    model.rowShown(0); // rebuilt with none ticked: the first-shown ticks return
    EXPECT_EQ(model.selectedIndices(0), (std::vector<std::size_t> {1}));
}

TEST(DuplicateGroupsModel, EveryCopyTickedKeepsTheTrashButtonFromRemovingTheLastOne)
{
    const auto tree = virtualTree();
    DuplicateGroupsModel model;
    model.setGroups({groupOf(tree, "g1", {"one/a", "two/a"})});
    model.rowShown(0);
    model.setChecked(0, 0, true);
    EXPECT_TRUE(role(model, 0, DuplicateGroupsModel::AllSelectedRole).toBool());
    // The label still counts both ticks, but trash() sends nothing, because carrying it out would
    // leave no copy at all.
    EXPECT_EQ(role(model, 0, DuplicateGroupsModel::TrashLabelRole).toString(), QStringLiteral("Trash 2"));
    QSignalSpy trash(&model, &DuplicateGroupsModel::trashRequested);
    model.trash(0);
    EXPECT_EQ(trash.count(), 0);
}

TEST(DuplicateGroupsModel, ViewStateLastsAsLongAsTheGroupIdIsListed)
{
    const auto tree = virtualTree();
    DuplicateGroupsModel model;
    model.setGroups({groupOf(tree, "g1", {"one/a", "two/a", "one/b"}), groupOf(tree, "g2", {"one/c", "two/c"})});
    model.rowShown(0);
    // Copies 1 and 2 started ticked, so taking out 2 leaves {1}, a choice that differs from the
    // first ticks and shows below whether it was kept.
    model.setChecked(0, 2, false);
    model.toggleExpanded(0);
    EXPECT_FALSE(role(model, 0, DuplicateGroupsModel::ExpandedRole).toBool());
    EXPECT_TRUE(role(model, 1, DuplicateGroupsModel::ExpandedRole).toBool());
    // Collapsing keeps the ticks.
    EXPECT_EQ(model.selectedIndices(0), (std::vector<std::size_t> {1}));

    // The same id again (a remembered result shown anew): its state stays.
    model.setGroups({groupOf(tree, "g1", {"one/a", "two/a", "one/b"})});
    EXPECT_FALSE(role(model, 0, DuplicateGroupsModel::ExpandedRole).toBool());
    EXPECT_EQ(model.selectedIndices(0), (std::vector<std::size_t> {1}));

    // A new search gives new ids: every row starts afresh.
    model.setGroups({groupOf(tree, "g3", {"one/a", "two/a", "one/b"})});
    EXPECT_TRUE(role(model, 0, DuplicateGroupsModel::ExpandedRole).toBool());
    // Nothing is ticked, since rowShown() hasn't been called for the new id.
    EXPECT_TRUE(model.selectedIndices(0).empty());
}

TEST(DuplicateGroupsModel, FoldersUnderHomeStartWithATildeAndRevealGetsThePath)
{
    // Set before the model exists, so it holds whenever the model reads HOME.
    const ScopedHome home("/virtual/one");
    const auto tree = virtualTree();
    DuplicateGroupsModel model;
    std::vector<QByteArray> revealed;
    model.setReveal([&](const QByteArray& path) { revealed.push_back(path); });
    model.setGroups({groupOf(tree, "g1", {"one/a", "two/a"})});
    const QVariantList list = files(model, 0);
    // The file lies directly in the home folder, so the tilde stands alone. /virtual/two is
    // outside it and keeps its full path.
    EXPECT_EQ(list[0].toMap()[QStringLiteral("folder")].toString(), QStringLiteral("~"));
    EXPECT_EQ(list[0].toMap()[QStringLiteral("name")].toString(), QStringLiteral("a"));
    EXPECT_EQ(list[1].toMap()[QStringLiteral("folder")].toString(), QStringLiteral("/virtual/two"));
    model.reveal(0, 1);
    // The group has two files, so position 7 is out of range and the callback isn't called.
    model.reveal(0, 7);
    EXPECT_EQ(revealed, (std::vector<QByteArray> {"/virtual/two/a"}));
}
