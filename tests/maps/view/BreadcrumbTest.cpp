#include "InteractionFixtures.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/maps/view/BreadcrumbModel.h"
#include "support/QmlGrab.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vostrand;
using interactiontest::nodeAt;

namespace {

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
    for (QQuickItem* item : root->childItems()) {
        if (item->objectName() == QLatin1String(name))
            return item;
        if (QQuickItem* found = child(item, name))
            return found;
    }
    return nullptr;
}

} // namespace

TEST(Breadcrumb, BuildPathTable)
{
    const FileTreePtr tree = interactiontest::scanTree();
    const FileTreePtr other = interactiontest::scanTree("/elsewhere");
    const NodeRef root = NodeRef::root(tree);
    const NodeRef a = nodeAt(tree, {"a"});
    const NodeRef c = nodeAt(tree, {"a", "b", "c"});
    const NodeRef file = nodeAt(tree, {"file.txt"});

    EXPECT_FALSE(BreadcrumbModel::buildPath(NodeRef(), c).has_value());
    struct Case {
        const char* what;
        NodeRef root;
        NodeRef selected;
        std::vector<std::string> expected;
    };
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
    ASSERT_EQ(navigate.count(), 1);
    EXPECT_EQ(navigate.at(0).at(0).value<NodeRef>(), nodeAt(tree, {"a"}));

    model.goBack();
    model.goUp();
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

TEST(Breadcrumb, TheNodeAskedForOutlivesThePathItsSelectionRebuilds)
{
    // As in the window: the selection a segment asks for comes back to the model, which builds a new path, before
    // the receivers connected later see the request.
    const FileTreePtr tree = interactiontest::scanTree();
    BreadcrumbModel model;
    model.setRootNode(NodeRef::root(tree));
    model.setSelectedNode(nodeAt(tree, {"a", "b", "c"}));
    QObject::connect(&model, &BreadcrumbModel::navigateRequested, &model,
                     [&](const NodeRef& node) { model.setSelectedNode(node); });
    std::vector<NodeRef> seen;
    QObject::connect(&model, &BreadcrumbModel::navigateRequested, &model,
                     [&](const NodeRef& node) { seen.push_back(node); });

    model.navigate(2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], nodeAt(tree, {"a", "b"}));
    EXPECT_EQ(names(model.path()), (std::vector<std::string>{"scan", "a", "b"}));
}

TEST(BreadcrumbBar, ShowsTheStateTheModelDescribes)
{
    const FileTreePtr tree = interactiontest::scanTree();
    BreadcrumbModel model;
    Theme theme;
    testsupport::QmlGrab grab;
    ASSERT_TRUE(grab.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Maps/BreadcrumbBar.qml")),
                          {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)},
                           {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}},
                          QSize(600, 36)))
        << grab.error().toStdString();
    QQuickItem* bar = grab.root();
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

    model.setRootNode(NodeRef::root(tree));
    EXPECT_FALSE(child(bar, "scanning")->isVisible());
    EXPECT_TRUE(child(bar, "path")->isVisible());
    ASSERT_NE(child(bar, "segment0"), nullptr);
    EXPECT_EQ(child(bar, "segment0")->property("text").toString(), QStringLiteral("scan"));
    // The root alone is the last segment: primary colour, not the accent.
    EXPECT_NE(child(bar, "segment0")->property("color").value<QColor>().rgb(), theme.vostrandCyan().rgb());

    model.setSelectedNode(nodeAt(tree, {"a", "b", "c"}));
    model.setCanGoBack(true);
    model.setCanGoUp(true);
    ASSERT_NE(child(bar, "segment3"), nullptr);
    EXPECT_EQ(child(bar, "segment4"), nullptr);
    EXPECT_EQ(child(bar, "segment3")->property("text").toString(), QStringLiteral("c"));
    EXPECT_EQ(child(bar, "segment1")->property("color").value<QColor>().rgb(), theme.vostrandCyan().rgb());
    EXPECT_NE(child(bar, "segment3")->property("color").value<QColor>().rgb(), theme.vostrandCyan().rgb());
    EXPECT_TRUE(child(bar, "backButton")->isEnabled());
    EXPECT_EQ(child(bar, "backButton")->property("tip").toString(), QStringLiteral("Back (Ctrl+[)"));
    shoot("path");
}
