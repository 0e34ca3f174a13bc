/*
 * Checks the breadcrumb at three levels: the pure width fitting, the model that turns a root and a
 * selection into a path, and the QML bar drawn from that model. The first tests are tables of
 * inputs and expected results and need no window. The model tests set a root and a selection, call
 * the actions and watch the signals that come out. The bar tests load the bar over a live model,
 * change the model step by step and look up the resulting items by object name, so each step
 * builds on the state the one before left.
 */
#include "InteractionFixtures.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/maps/view/BreadcrumbFit.h"
#include "Vostrand/maps/view/BreadcrumbModel.h"
#include "support/QmlGrab.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vostrand;
using interactiontest::nodeAt;

namespace {

// No path and an empty path both give an empty list, so a test that must tell them apart has to
// check has_value() itself.
std::vector<std::string> names(const std::optional<std::vector<NodeRef>>& path)
{
    std::vector<std::string> list;
    if (path) {
        for (const NodeRef& node : *path)
            list.emplace_back(node->name());
    }
    return list;
}

// Searches the visual tree: items a Repeater makes have no QObject parent.
QQuickItem* child(QQuickItem* root, const char* name)
{
    // Depth first, each item before its own children, and the first match wins. The root itself is
    // not compared, only what lies below it.
    for (QQuickItem* item : root->childItems()) {
        if (item->objectName() == QLatin1String(name))
            return item;
        if (QQuickItem* found = child(item, name))
            return found;
    }
    // Null is a result the tests rely on: it proves that a segment past the end of the path was
    // not made.
    return nullptr;
}

// /scan/<first>/<second>/<last>/tail.txt
FileTreePtr pathTree(const std::string& first, const std::string& second, const std::string& last)
{
    // Parents have to be added before their children, because each call returns the handle that
    // the next one takes as its parent.
    FileTreeBuilder builder("/scan", "scan", 0);
    const auto a = builder.addDirectory(FileTreeBuilder::kRoot, first, 0);
    const auto b = builder.addDirectory(a, second, 0);
    const auto c = builder.addDirectory(b, last, 0);
    builder.addFile(c, "tail.txt", 10);
    return std::move(builder).finish();
}

} // namespace

// Both lists run from the root to the selection, with one expected width per natural one, so a
// segment that went still holds its index.
TEST(Breadcrumb, SegmentWidthsTable)
{
    struct Case {
        const char* what;
        std::vector<double> natural;
        double available;
        std::vector<double> expected;
    };
    // Separators 10 wide; an elided segment keeps 40; a segment that went is 0.
    const Case cases[] = {
        {"all fit", {50, 30, 80}, 200, {50, 30, 80}},
        {"exactly fit", {50, 30, 80}, 180, {50, 30, 80}},
        {"the widest gives way first", {100, 60, 80}, 230, {70, 60, 80}},
        {"then the widest together, the selection whole", {100, 100, 80}, 190, {45, 45, 80}},
        {"a long folder between gives way before a short one", {40, 90, 1500, 80}, 800, {40, 90, 560, 80}},
        {"a short segment keeps its own width", {20, 100, 80}, 160, {20, 40, 80}},
        {"the root goes when eliding is not enough, the rest elided in the room it leaves", {20, 100, 80}, 150,
         {0, 50, 80}},
        {"each goes with the separator before it", {60, 60, 60, 80}, 150, {0, 0, 50, 80}},
        {"a long selection: the others go, then it is elided to the rest", {60, 50, 1500}, 600, {0, 0, 590}},
        {"narrower than the selection alone", {100, 100, 100}, 50, {0, 0, 40}},
        {"no width yet", {100, 30}, 0, {0, 0}},
        {"the root alone", {300}, 200, {200}},
        {"no segments", {}, 100, {}},
    };
    // With 20, 100 and 80 in 150, two separators and the selection take 100 and leave 50. The
    // root's 20 plus the minimum 40 is too much, so the root goes. It has no separator before it,
    // so both separators stay and the middle segment gets the whole 50. With four segments the
    // second one takes its separator along: 150 - 20 - 80 again leaves 50. The results are whole
    // numbers, so comparing doubles exactly is fine here.
    for (const Case& k : cases)
        EXPECT_EQ(BreadcrumbFit::segmentWidths(k.natural, 10, k.available, 40), k.expected) << k.what;
}

// A selection below the root gives the chain from the root down to it. Any other selection gives
// the root followed by the selection's whole chain from the top of its own tree.
TEST(Breadcrumb, BuildPathTable)
{
    const FileTreePtr tree = interactiontest::scanTree();
    // Same shape and names as the first tree but another path, so only the identity of the nodes
    // can tell the two apart.
    const FileTreePtr other = interactiontest::scanTree("/elsewhere");
    const NodeRef root = NodeRef::root(tree);
    const NodeRef a = nodeAt(tree, {"a"});
    const NodeRef c = nodeAt(tree, {"a", "b", "c"});
    const NodeRef file = nodeAt(tree, {"file.txt"});

    // Checked apart from the table, since names() would turn a missing path into an empty list.
    EXPECT_FALSE(BreadcrumbModel::buildPath(NodeRef(), c).has_value());
    struct Case {
        const char* what;
        NodeRef root;
        NodeRef selected;
        std::vector<std::string> expected;
    };
    // In the fourth row the root is "a" and the file lies beside it, so "a" is followed by "scan"
    // and "file.txt". In the last row "scan" appears twice, once for each tree.
    const Case cases[] = {
        {"no selection", root, NodeRef(), {"scan"}},
        {"the root selected", root, root, {"scan"}},
        {"three deep", root, c, {"scan", "a", "b", "c"}},
        {"outside the root's subtree", a, file, {"a", "scan", "file.txt"}},
        {"a node of another tree", root, nodeAt(other, {"a", "b"}), {"scan", "scan", "a", "b"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(names(BreadcrumbModel::buildPath(k.root, k.selected)), k.expected) << k.what;
}

// The path is scan, a, b with indexes 0 to 2, so of the three indexes tried only 1 lies in range
// and before the last.
TEST(Breadcrumb, NavigatesOnlyToSegmentsBeforeTheLastAndOnlyEnabledButtonsAct)
{
    const FileTreePtr tree = interactiontest::scanTree();
    BreadcrumbModel model;
    model.setRootNode(NodeRef::root(tree));
    model.setSelectedNode(nodeAt(tree, {"a", "b"}));
    QSignalSpy navigate(&model, &BreadcrumbModel::navigateRequested);
    QSignalSpy back(&model, &BreadcrumbModel::backRequested);
    QSignalSpy up(&model, &BreadcrumbModel::upRequested);

    model.navigate(2); // the selection itself
    model.navigate(-1);
    model.navigate(1);
    // Fatal on a wrong count, because the next line reads the first recorded emission.
    ASSERT_EQ(navigate.count(), 1);
    EXPECT_EQ(navigate.at(0).at(0).value<NodeRef>(), nodeAt(tree, {"a"}));

    // Neither flag has been set yet, so both calls must be silent, and the tooltips leave out the
    // shortcut until the action is possible.
    model.goBack();
    model.goUp();
    // Counts cannot be negative, so a sum of zero means neither signal was sent.
    EXPECT_EQ(back.count() + up.count(), 0);
    EXPECT_EQ(model.backTooltip(), QStringLiteral("Back"));
    EXPECT_EQ(model.upTooltip(), QStringLiteral("Up to parent"));
    model.setCanGoBack(true);
    model.setCanGoUp(true);
    model.goBack();
    model.goUp();
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(up.count(), 1);
    EXPECT_EQ(model.backTooltip(), QStringLiteral("Back (Ctrl+[)"));
    EXPECT_EQ(model.upTooltip(), QStringLiteral("Up to parent (Ctrl+Up)"));
}

// The signal hands out a reference. If it pointed into the model's path, the first receiver's new
// selection would replace that path and the second receiver would read a dead node.
TEST(Breadcrumb, TheNodeAskedForOutlivesThePathItsSelectionRebuilds)
{
    // As in the window: the selection a segment asks for comes back to the model, which builds a new path, before
    // the receivers connected later see the request.
    const FileTreePtr tree = interactiontest::scanTree();
    BreadcrumbModel model;
    model.setRootNode(NodeRef::root(tree));
    model.setSelectedNode(nodeAt(tree, {"a", "b", "c"}));
    // Directly connected receivers run in the order they were connected, so this one has to be
    // connected before the one that records.
    QObject::connect(&model, &BreadcrumbModel::navigateRequested, &model,
                     [&](const NodeRef& node) { model.setSelectedNode(node); });
    std::vector<NodeRef> seen;
    QObject::connect(&model, &BreadcrumbModel::navigateRequested, &model,
                     [&](const NodeRef& node) { seen.push_back(node); });

    // Index 2 of scan, a, b, c is "b". Once it is selected the path ends there, which the last
    // check confirms.
    model.navigate(2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], nodeAt(tree, {"a", "b"}));
    EXPECT_EQ(names(model.path()), (std::vector<std::string>{"scan", "a", "b"}));
}

namespace {

// The bar over `model`, 600 wide.
bool loadBar(testsupport::QmlGrab& grab, BreadcrumbModel& model, Theme& theme)
{
    // The QML side gets plain pointers to the caller's objects. The tests declare the grab after
    // the model and the theme, so it is destroyed first and the bar does not outlive what it
    // shows.
    return grab.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Maps/BreadcrumbBar.qml")),
                     {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)},
                      {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                     QSize(600, 36));
}

} // namespace

// Walks one bar through its states in order: nothing scanned, scanning, a root alone, then a deep
// selection.
TEST(BreadcrumbBar, ShowsTheStateTheModelDescribes)
{
    const FileTreePtr tree = interactiontest::scanTree();
    BreadcrumbModel model;
    Theme theme;
    testsupport::QmlGrab grab;
    ASSERT_TRUE(loadBar(grab, model, theme)) << grab.error().toStdString();
    QQuickItem* bar = grab.root();
    // Empty when the variable is unset. The image is still grabbed then, just not saved.
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");
    auto shoot = [&](const char* name) {
        const QImage image = grab.grab();
        if (!shots.isEmpty())
            image.save(shots + QStringLiteral("/14-breadcrumb-%1.png").arg(QLatin1String(name)));
        return image;
    };

    EXPECT_EQ(bar->height(), 36);
    EXPECT_TRUE(child(bar, "noScan")->isVisible());
    EXPECT_FALSE(child(bar, "scanning")->isVisible());
    EXPECT_FALSE(child(bar, "backButton")->isEnabled());
    EXPECT_FALSE(child(bar, "upButton")->isEnabled());
    shoot("idle");

    model.setScanning(true);
    EXPECT_TRUE(child(bar, "scanning")->isVisible());
    EXPECT_FALSE(child(bar, "noScan")->isVisible());

    // Scanning is still set to true here, so this also shows that a root takes precedence over the
    // scanning notice.
    model.setRootNode(NodeRef::root(tree));
    EXPECT_FALSE(child(bar, "scanning")->isVisible());
    EXPECT_TRUE(child(bar, "path")->isVisible());
    ASSERT_NE(child(bar, "segment0"), nullptr);
    EXPECT_EQ(child(bar, "segment0")->property("text").toString(), QStringLiteral("scan"));
    // The root alone is the last segment: primary colour, not the accent.
    EXPECT_NE(child(bar, "segment0")->property("color").value<QColor>().rgb(), theme.vostrandCyan().rgb());

    // Three folders below the root make segments 0 to 3, so segment 4 must not exist.
    model.setSelectedNode(nodeAt(tree, {"a", "b", "c"}));
    model.setCanGoBack(true);
    model.setCanGoUp(true);
    ASSERT_NE(child(bar, "segment3"), nullptr);
    EXPECT_EQ(child(bar, "segment4"), nullptr);
    EXPECT_EQ(child(bar, "segment3")->property("text").toString(), QStringLiteral("c"));
    // Segments before the last can be navigated to and carry the accent; the last one is the
    // selection and does not.
    EXPECT_EQ(child(bar, "segment1")->property("color").value<QColor>().rgb(), theme.vostrandCyan().rgb());
    EXPECT_NE(child(bar, "segment3")->property("color").value<QColor>().rgb(), theme.vostrandCyan().rgb());
    EXPECT_TRUE(child(bar, "backButton")->isEnabled());
    EXPECT_EQ(child(bar, "backButton")->property("tip").toString(), QStringLiteral("Back (Ctrl+[)"));
    shoot("path");
}

// The fitting table again, now with real text widths, so it checks which segments are whole,
// elided or gone rather than exact numbers.
TEST(BreadcrumbBar, KeepsTheSelectionInsideTheBarByElidingTheWidestEarlierSegmentsFirst)
{
    // 236 characters and the 4 of "-end" make the 240 that the cases speak of.
    const std::string longName = std::string(236, 'x') + "-end";
    const FileTreePtr longTree = pathTree("projects archive 2019 to 2024", "customer deliverables", longName);
    const FileTreePtr shortTree = pathTree("a", "b", "c");
    BreadcrumbModel model;
    Theme theme;
    testsupport::QmlGrab grab;
    ASSERT_TRUE(loadBar(grab, model, theme)) << grab.error().toStdString();
    QQuickItem* bar = grab.root();
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOTS_DIR");

    struct Case {
        const char* what;
        FileTreePtr tree;
        std::vector<std::string> selected;
        std::string shown; // per segment, root first: whole, elided, or gone (-)
    };
    const Case cases[] = {
        {"a 240-character selection: the others go, then it is elided", longTree,
         {"projects archive 2019 to 2024", "customer deliverables", longName}, "---e"},
        {"a 240-character folder above a short selection: the widest give way to one width, the shorter stay whole",
         longTree, {"projects archive 2019 to 2024", "customer deliverables", longName, "tail.txt"}, "wewew"},
        {"short names", shortTree, {"a", "b", "c"}, "wwww"},
    };
    for (const Case& k : cases) {
        // The loop variable refers into the array, so its address gives the index; a copy would
        // not.
        const auto number = static_cast<int>(&k - cases);
        model.setRootNode(NodeRef::root(k.tree));
        model.setSelectedNode(nodeAt(k.tree, k.selected));
        const QImage image = grab.grab();
        if (!shots.isEmpty())
            image.save(shots + QStringLiteral("/14-breadcrumb-fit-%1.png").arg(number));
        for (std::size_t i = 0; i < k.shown.size(); ++i) {
            const QByteArray name = "segment" + QByteArray::number(static_cast<int>(i));
            // A segment that went is hidden, not removed, so the item must be found even where a
            // "-" is expected.
            QQuickItem* segment = child(bar, name.constData());
            ASSERT_NE(segment, nullptr) << k.what << " " << name.constData();
            EXPECT_EQ(segment->isVisible(), k.shown[i] != '-') << k.what << " " << name.constData();
            if (k.shown[i] == '-')
                continue;
            EXPECT_EQ(segment->property("truncated").toBool(), k.shown[i] == 'e') << k.what << " " << name.constData();
            // Segments are placed relative to their own parent, so the box is brought into the
            // bar's coordinates before it is compared with the bar's edge.
            const QRectF box = segment->mapRectToItem(bar, QRectF(0, 0, segment->width(), segment->height()));
            EXPECT_GT(box.width(), 0) << k.what << " " << name.constData();
            // Keeps 12 free at the right: in a bar 600 wide no segment may reach past 588.
            EXPECT_LE(box.right(), bar->width() - 12) << k.what << " " << name.constData();
        }
        // The same bar serves all the cases, so this also catches a segment left over from a
        // longer path, as when four segments follow five.
        EXPECT_EQ(child(bar, ("segment" + QByteArray::number(static_cast<int>(k.shown.size()))).constData()),
                  nullptr)
            << k.what;
    }
}
