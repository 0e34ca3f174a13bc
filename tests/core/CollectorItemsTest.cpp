/*
 * Checks the list of collected paths, which CollectorItems keeps in AppSettings as URLs. A path is
 * first brought to a canonical spelling, then offered to an optional guard, and only an accepted
 * new one is stored and recorded as an event with its source. Comparing canonical spellings is
 * what makes adding, removing and looking up agree on what the same item is.
 */
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/CollectorItems.h"
#include "Platform/LocalPath.h"
#include "support/EventRecorder.h"
#include "support/TempTree.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vostrand;

namespace {

// The members depend on each other in the order of declaration: the settings file lies in the
// tree, and the items use the settings and the recorder. They are destroyed in reverse, the items
// first.
class CollectorItemsTest : public ::testing::Test {
protected:
    // Builds the URLs from raw bytes, so a name that is not valid UTF-8 can be compared too.
    QList<QUrl> urls(std::initializer_list<const char*> paths)
    {
        QList<QUrl> list;
        for (const char* path : paths)
            list.append(LocalPath::urlFromBytes(path));
        return list;
    }

    testsupport::TempTree tree;
    testsupport::EventRecorder recorder;
    AppSettings settings {QString::fromStdString(tree.path("settings.json"))};
    CollectorItems items {settings, recorder.tracker()};
};

} // namespace

// ".." stays, because dropping it with the component before it could name another place when that
// component is a symbolic link. A relative path has no canonical form and gives an empty result.
TEST(CollectorItemsCanonicalPath, DropsEmptyAndDotComponentsOnly)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"/a/b", "/a/b"},     {"/a/b/", "/a/b"},   {"//a///b", "/a/b"},  {"/a/./b/.", "/a/b"},
        {"/", "/"},           {"//", "/"},         {"/a/../b", "/a/../b"}, {"relative/a", ""},
        {"", ""},             {"/caf\xe9", "/caf\xe9"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(CollectorItems::canonicalPath(input), expected) << input.toStdString();
}

TEST_F(CollectorItemsTest, AddAppendsOnceWithItsSourceWhateverTheSpelling)
{
    EXPECT_EQ(items.add("/srv/data/", CollectorItems::kSourceContextMenu), CollectorItems::AddResult::added);
    EXPECT_EQ(items.add("/srv//data", CollectorItems::kSourceToolbar), CollectorItems::AddResult::alreadyCollected);
    EXPECT_EQ(items.add("/srv/./data/.", CollectorItems::kSourceToolbar),
              CollectorItems::AddResult::alreadyCollected);
    EXPECT_EQ(items.add("/srv/caf\xe9", CollectorItems::kSourceDragDrop), CollectorItems::AddResult::added);
    EXPECT_EQ(items.add("/srv/caf\xe9/", CollectorItems::kSourceDragDrop), CollectorItems::AddResult::alreadyCollected);
    EXPECT_EQ(items.add("not/absolute", CollectorItems::kSourceDragDrop), CollectorItems::AddResult::invalid);

    // The canonical spelling is stored, not the one passed in: "/srv/data/" is kept as
    // "/srv/data".
    EXPECT_EQ(settings.collectorItems(), urls({"/srv/data", "/srv/caf\xe9"}));
    EXPECT_EQ(items.paths(), (QList<QByteArray> {"/srv/data", "/srv/caf\xe9"}));
    // Six calls leave two events, since duplicates and the invalid path record nothing.
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (testsupport::RecordedEvent {"collector_item_added", {{"source", "context_menu"}}}));
    EXPECT_EQ(events[1], (testsupport::RecordedEvent {"collector_item_added", {{"source", "drag_drop"}}}));
}

TEST_F(CollectorItemsTest, RemoveTakesOutEveryEqualEntryAndKeepsTheOrderOfOthers)
{
    // Entries written by others may hold the same item twice, spelled differently.
    settings.setCollectorItems(urls({"/a", "/b/", "/c", "//b", "/d"}));
    // "/b/" and "//b" both reduce to "/b", so this one call removes two entries.
    items.remove("/b");
    EXPECT_EQ(settings.collectorItems(), urls({"/a", "/c", "/d"}));
    EXPECT_FALSE(items.contains("/b"));
    // The path asked for is reduced as well, so the trailing slash makes no difference.
    EXPECT_TRUE(items.contains("/c/"));
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(CollectorItemsTest, TheGuardRefusesWithItsTextAndRecordsNothing)
{
    QByteArray asked;
    items.setAddGuard([&asked](const QByteArray& path) {
        asked = path;
        // An empty answer lets the path through; any text refuses it and becomes the reason shown.
        return path == "/home" ? QStringLiteral("Can't collect the home folder.") : QString();
    });
    QSignalSpy refused(&items, &CollectorItems::addRefused);

    EXPECT_EQ(items.add("/home/", CollectorItems::kSourceToolbar), CollectorItems::AddResult::refused);
    // The guard was given "/home" and not "/home/", so it can compare paths without caring about
    // spelling.
    EXPECT_EQ(asked, QByteArray("/home"));
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.at(0).at(1).toString(), QStringLiteral("Can't collect the home folder."));
    EXPECT_TRUE(settings.collectorItems().isEmpty());
    EXPECT_TRUE(recorder.events().empty());

    // This guard refuses the home folder itself and not what lies below it, and an earlier refusal
    // does not block later additions.
    EXPECT_EQ(items.add("/home/ann/x", CollectorItems::kSourceToolbar), CollectorItems::AddResult::added);
}
