/*
 * Checks how a file tree becomes a filtered, sorted list of rows, what text the cells show, and
 * how the list reacts to selection, preview and menus. The first tests call the row and label
 * functions directly on the tree from homeTree. The later ones drive a LargestItemsModel whose
 * background work lands in two hand-run queues, one for deriving rows and one for reading dates. A
 * change of root, filter or sort therefore shows in the rows after derive.runAll(), and a date
 * after a first read of its cell followed by dates.runAll().
 */
#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/cleanup/LargestItemsRows.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/PreviewSurface.h"
#include "Vostrand/filetree/FileTreeBuilder.h"
#include "support/ItemMenuFixture.h"
#include "support/ManualRunner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vostrand;

namespace {

// /home/ann with: "Lab Notes" (folder: TABLE.txt, inner (folder: ab.c)), Photo.JPG, README, big.zip, x.plist,
// Foo.app (a bundle held as a file), "empty" (folder), "two words".
FileTreePtr homeTree(const std::string& rootPath = "/home/ann")
{
    FileTreeBuilder builder(rootPath, "ann", 0);
    const auto lab = builder.addDirectory(FileTreeBuilder::kRoot, "Lab Notes", 0);
    builder.addFile(lab, "TABLE.txt", 50);
    const auto inner = builder.addDirectory(lab, "inner", 0);
    builder.addFile(inner, "ab.c", 10);
    builder.addFile(FileTreeBuilder::kRoot, "Photo.JPG", 300);
    builder.addFile(FileTreeBuilder::kRoot, "README", 300);
    builder.addFile(FileTreeBuilder::kRoot, "big.zip", 900);
    builder.addFile(FileTreeBuilder::kRoot, "x.plist", 5);
    builder.addFile(FileTreeBuilder::kRoot, "Foo.app", 70);
    builder.addDirectory(FileTreeBuilder::kRoot, "empty", 0);
    builder.addFile(FileTreeBuilder::kRoot, "two words", 1);
    builder.addFile(FileTreeBuilder::kRoot, "bad\xff\xfe name", 2);
    return std::move(builder).finish();
}

std::vector<std::string> names(const std::vector<const FileNode*>& rows)
{
    std::vector<std::string> list;
    for (const FileNode* node : rows)
        list.emplace_back(node->name());
    return list;
}

// Looks at direct children and gives nullptr when none has the name. Callers dereference the
// result at once, so they may ask for "big.zip" under the root but not for "inner", which lies one
// level deeper.
const FileNode* child(const FileNode& parent, std::string_view name)
{
    for (const FileNode& c : parent.children()) {
        if (c.name() == name)
            return &c;
    }
    return nullptr;
}

using Sort = LargestItemsSort;
using Key = LargestItemsSort::Key;

} // namespace

// Names sort by the user's collation; the tests fix it to English.
class EnglishCollation : public ::testing::Environment {
public:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};
// The initialiser runs before main, so the locale is in place before the first test. GoogleTest
// takes ownership of the environment and deletes it.
const auto* const englishCollation = ::testing::AddGlobalTestEnvironment(new EnglishCollation);

TEST(LargestItemsRows, FilterAndSortTable)
{
    const FileTreePtr tree = homeTree();
    const FileNode& root = tree->root();
    struct Case {
        const char* what;
        QString filter;
        // Pairs of key and descending flag: {size, true} puts 900 before 300. An empty list leaves
        // the tree's pre-order.
        std::vector<Sort> order;
        std::vector<std::string> expected;
    };
    // With "ab", Lab Notes and TABLE.txt match; inner does not, but still leads to ab.c. Sizes
    // there are 10 for ab.c, 50 for TABLE.txt and 60 for the folder, the sum of both, which gives
    // the ascending order. The name case mixes capitals and small letters, where plain byte order
    // would put README before empty.
    const Case cases[] = {
        {"no filter: the children, largest first, equal sizes in stored order", {}, {{Key::size, true}},
         {"big.zip", "Photo.JPG", "README", "Foo.app", "Lab Notes", "x.plist", "bad\xff\xfe name", "two words",
          "empty"}},
        {"case ignored, folder before its items, non-matching folders searched", QStringLiteral("ab"), {},
         {"Lab Notes", "TABLE.txt", "ab.c"}},
        {"sorted by size ascending keeps pre-order for ties", QStringLiteral("ab"), {{Key::size, false}},
         {"ab.c", "TABLE.txt", "Lab Notes"}},
        {"a blank is a filter", QStringLiteral(" "), {{Key::size, true}},
         {"Lab Notes", "bad\xff\xfe name", "two words"}},
        {"by name", QStringLiteral("e"), {{Key::name, false}},
         {"bad\xff\xfe name", "empty", "inner", "Lab Notes", "README", "TABLE.txt"}},
        {"nothing matches", QStringLiteral("zzz"), {}, {}},
        {"the root is never a row", QStringLiteral("ann"), {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(deriveLargestItemsRows(root, c.filter, c.order)), c.expected) << c.what;
    EXPECT_TRUE(deriveLargestItemsRows(*child(root, "empty"), {}, {}).empty());
    // Ignoring case has to reach beyond ASCII: Ä and ä are two-byte sequences in UTF-8.
    EXPECT_TRUE(nameMatchesFilter("ÄRGER", QStringLiteral("är")));
}

TEST(LargestItemsCells, TypeKindAndIconByExtension)
{
    const FileTreePtr tree = homeTree();
    const FileNode& root = tree->root();
    struct Case {
        const char* name;
        QString type;
        QString kind;
        QString icon;
    };
    // The type is the extension in lower case with its dot, so Photo.JPG gives .jpg; a name
    // without one gives a dash. Foo.app is held as a file here and still counts as an application.
    const Case cases[] = {
        {"Photo.JPG", ".jpg", "Image", "photo"},
        {"README", "—", "Other", "doc"},
        {"x.plist", ".plist", "System file", "gearshape"},
        {"Foo.app", ".app", "Application", "app"},
        {"big.zip", ".zip", "Archive", "archivebox"},
        {"Lab Notes", "Folder", "Folder", "folder"},
    };
    for (const Case& c : cases) {
        const FileNode& node = *child(root, c.name);
        EXPECT_EQ(LargestItemsModel::typeLabel(node), c.type) << c.name;
        EXPECT_EQ(LargestItemsModel::kindLabel(node), c.kind) << c.name;
        EXPECT_EQ(LargestItemsModel::iconName(node), c.icon) << c.name;
    }
    // rgb() packs alpha, red, green and blue, so the leading ff means opaque.
    EXPECT_EQ(LargestItemsModel::iconColor(*child(root, "Lab Notes"), false).rgb(), 0xff06b6d4);
    EXPECT_EQ(LargestItemsModel::kindColor(*child(root, "Lab Notes"), true).rgb(), 0xff06b6d4);
    EXPECT_EQ(LargestItemsModel::iconColor(*child(root, "big.zip"), false).rgb(), 0xffa2845e);
}

namespace {

using testsupport::ManualRunner;

// Stands in for a preview window by keeping one flag, so a test can see whether the preview was
// shown without opening anything.
struct CountingSurface final : PreviewSurface {
    bool isVisible() const override { return visible; }
    void showAndActivate() override { visible = true; }
    void reload() override {}
    void hide() override { visible = false; }
    bool visible = false;
};

// The ItemMenuFixture base is built before the members and destroyed after them, so the menu
// handed to the model outlives it.
class LargestItemsModelTest : public ::testing::Test, protected testsupport::ItemMenuFixture {
protected:
    void SetUp() override
    {
        auto surface = std::make_unique<CountingSurface>();
        // The raw pointer is taken before ownership moves to preview; it stays usable as long as
        // preview keeps this surface.
        previewSurface = surface.get();
        preview.setSurface(std::move(surface));
        // Loading finishes at once with empty content, so this loader reads nothing from disk.
        preview.setLoadRunner([](const QByteArray&) { return QtFuture::makeReadyFuture(PreviewContent {}); });
        model.setRootNode(NodeRef::root(tree));
        // Runs the derivation queued by setRootNode, so that tests begin with the nine top-level
        // rows.
        derive.runAll();
    }
    // Searches the rows as they are now and gives -1 for a name not shown. A row number goes stale
    // when a later derivation reorders or filters the list, so ask again after it.
    int rowOf(std::string_view name) const
    {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.rowNode(row)->name() == name)
                return row;
        }
        return -1;
    }
    QString cell(std::string_view name, int role) const { return model.data(model.index(rowOf(name)), role).toString(); }

    CountingSurface* previewSurface = nullptr;
    // Both runners come before the model, which is built from them: members are constructed in
    // this order and destroyed in reverse.
    ManualRunner derive;
    ManualRunner dates;
    LargestItemsModel model {{menu, "/home/ann", derive.runner(), dates.runner()}};
    FileTreePtr tree = homeTree();
};

} // namespace

TEST_F(LargestItemsModelTest, OnlyTheLatestDerivationIsApplied)
{
    EXPECT_EQ(model.rowCount(), 9);
    model.setFilterText(QStringLiteral("ab"));
    model.sortBy(LargestItemsModel::NameColumn);
    EXPECT_TRUE(model.isDeriving());
    // The filter change and the sort change queued one job each, and neither has run yet.
    ASSERT_EQ(derive.jobs.size(), 2u);
    // The newer job first, then the overtaken one: the older result is dropped.
    auto older = std::move(derive.jobs.front());
    derive.jobs.pop_front();
    derive.runAll();
    // This job was queued before the sort changed. Letting its result through could undo the name
    // order, in which ab.c comes before Lab Notes and TABLE.txt.
    older();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.isDeriving());
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.rowNode(0)->name(), std::string_view("ab.c"));
    EXPECT_EQ(model.sortColumn(), LargestItemsModel::NameColumn);
    EXPECT_FALSE(model.sortReverse());
    // Sorting again by the current column flips the direction, and the flag changes before the
    // queued job runs.
    model.sortBy(LargestItemsModel::NameColumn);
    EXPECT_TRUE(model.sortReverse());
}

TEST_F(LargestItemsModelTest, CellsAndTheHomeFolderOnWholeComponents)
{
    EXPECT_EQ(cell("big.zip", LargestItemsModel::SizeTextRole), QStringLiteral("900 bytes"));
    EXPECT_EQ(cell("big.zip", LargestItemsModel::FolderRole), QStringLiteral("~"));
    model.setFilterText(QStringLiteral("ab.c"));
    derive.runAll();
    // The filter brings up a nested item, so its parent's path follows the ~ that replaces the
    // home folder.
    EXPECT_EQ(cell("ab.c", LargestItemsModel::FolderRole), QStringLiteral("~/Lab Notes/inner"));

    // This path begins with the letters of /home/ann but is another folder. Comparing characters
    // instead of whole components would shorten it to ~a/Music.
    const FileTreePtr other = homeTree("/home/anna/Music");
    model.setFilterText({});
    model.setRootNode(NodeRef::root(other));
    derive.runAll();
    EXPECT_EQ(cell("README", LargestItemsModel::FolderRole), QStringLiteral("/home/anna/Music"));

    // Dates are read off the GUI thread; these paths do not exist, so "—".
    EXPECT_EQ(cell("README", LargestItemsModel::ModifiedRole), QString());
    // The read above found no date yet and gave an empty text; this runs the job it queued.
    dates.runAll();
    EXPECT_EQ(cell("README", LargestItemsModel::ModifiedRole), QStringLiteral("—"));
}

TEST_F(LargestItemsModelTest, ModifiedReadsAsMediumDateWithShortTime)
{
    testsupport::TempTree folder;
    folder.file("report.txt", "r");
    // Taken as local time, so the expected hour does not depend on the machine's time zone. The 52
    // seconds must not show up in the text.
    const QDateTime moment(QDate(2026, 12, 14), QTime(22, 8, 52));
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {{moment.toSecsSinceEpoch(), 0}, {moment.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.path("report.txt").c_str(), times, 0), 0);
    FileTreeBuilder builder(folder.root(), "folder", 0);
    builder.addFile(FileTreeBuilder::kRoot, "report.txt", 1);
    const FileTreePtr dated = std::move(builder).finish();
    model.setRootNode(NodeRef::root(dated));
    derive.runAll();

    // The C locale's own short time carries seconds, and no locale writes a month before the day by itself.
    QLocale::setDefault(QLocale::c());
    // Read for its side effect: it asks for the date, which the next line then fetches.
    cell("report.txt", LargestItemsModel::ModifiedRole);
    dates.runAll();
    const QString text = cell("report.txt", LargestItemsModel::ModifiedRole);
    // Put back before the check, so later tests sort names in English again whatever its outcome.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(text, QStringLiteral("14 Dec 2026 22:08"));
}

TEST_F(LargestItemsModelTest, SelectionTiePrimaryActionAndSpace)
{
    QSignalSpy selects(&model, &LargestItemsModel::selectRequested);
    // selectRow asks for a selection through the signal and moves the highlight. The test then
    // plays the owner's part and sets the selected node itself.
    model.selectRow(rowOf("README"));
    ASSERT_EQ(selects.count(), 1);
    EXPECT_EQ(selects.last().at(0).value<NodeRef>()->name(), "README");
    EXPECT_EQ(model.highlightedRow(), rowOf("README"));

    // Already the selection: nothing asked.
    model.setSelectedNode(model.rowNode(rowOf("big.zip")));
    model.selectRow(rowOf("big.zip"));
    EXPECT_EQ(selects.count(), 1);

    // With big.zip selected, the first toggle shows the surface and the second hides it.
    model.togglePreview();
    QCoreApplication::processEvents();
    EXPECT_TRUE(previewSurface->visible);
    EXPECT_EQ(preview.itemPath(0), QByteArray("/home/ann/big.zip"));
    model.togglePreview();
    EXPECT_FALSE(previewSurface->visible);

    // Activating a file previews it, while activating a folder, as below, asks for its selection.
    model.activate(rowOf("Photo.JPG"));
    QCoreApplication::processEvents();
    EXPECT_EQ(preview.itemPath(0), QByteArray("/home/ann/Photo.JPG"));
    model.activate(rowOf("Lab Notes"));
    EXPECT_EQ(selects.last().at(0).value<NodeRef>()->name(), "Lab Notes");
    // A row past the end has to be tolerated.
    model.activate(99);

    // The filter clears the highlight, not the selection.
    model.setFilterText(QStringLiteral("a"));
    // -1 means no highlight; it is gone before the new rows are derived.
    EXPECT_EQ(model.highlightedRow(), -1);
    EXPECT_EQ(model.selectedNode()->name(), "big.zip");
}

TEST_F(LargestItemsModelTest, MenuOfARowAndNoneBesideTheRows)
{
    QSignalSpy popups(model.menuModel(), &ChartMenuModel::popupRequested);
    // Row -1 stands for a place beside the rows and opens nothing.
    model.openMenu(-1, 5, 5);
    EXPECT_EQ(popups.count(), 0);
    model.openMenu(rowOf("Lab Notes"), 5, 5);
    ASSERT_EQ(popups.count(), 1);
    QStringList titles;
    for (const CanvasMenuEntry& entry : model.menuModel()->entries())
        titles.append(entry.isSeparator ? QStringLiteral("-") : entry.title);
    EXPECT_EQ(titles, (QStringList {"Preview", "Show in File Manager", "-", "Add to Collector", "-", "Copy Path",
                                    "Copy Name"}));
    // The index counts separators too: Preview is 0, Show in File Manager 1, the separator 2 and
    // Add to Collector 3.
    model.menuModel()->trigger(model.menuModel()->opening(), 3);
    EXPECT_TRUE(collector.contains("/home/ann/Lab Notes"));
}
