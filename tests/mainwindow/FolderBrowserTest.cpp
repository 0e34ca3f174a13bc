// The folder chooser's browser over a temp tree: hidden folders are listed, the folder shown is the answer, and a
// typed path ("~", relative, absolute) moves it.
#include "Vostrand/mainwindow/FolderBrowser.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vostrand;

TEST(FolderBrowser, ListsHiddenFoldersTakesTypedPathsAndChoosesTheFolderShown)
{
    testsupport::TempTree tree;
    tree.dir("Music/Live").dir(".cache").dir("bin").dir("Documents").file("notes.txt", "n");
    const QString root = QString::fromStdString(tree.root());
    // The temp root doubles as the browser's home folder, so "~" in the typed paths below resolves
    // to it.
    FolderBrowser browser(root);
    browser.open(root);
    EXPECT_EQ(browser.folder(), root);
    // A byte-order sort would put "Documents" and "Music" before "bin", so this list tells the two
    // orders apart.
    EXPECT_EQ(browser.subfolders(), (QStringList {".cache", "bin", "Documents", "Music"})) << "no files, letter case ignored";

    struct Step {
        const char* typed;
        bool moves;
        QString folder;
    };
    // One browser runs all the rows, so their order matters: each path starts from the folder the
    // row before left. "Live" is found because the browser stands in Music, and "../../.cache"
    // climbs from Music/Live to the root first.
    const Step steps[] = {
        {"~/Music", true, root + "/Music"},
        {"Live", true, root + "/Music/Live"},
        {"../../.cache", true, root + "/.cache"},
        {"/no/such/folder", false, root + "/.cache"},
        {"~/notes.txt", false, root + "/.cache"},
        {"  ~  ", true, root},
        {"", false, root},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(browser.goTo(QString::fromUtf8(step.typed)), step.moves) << step.typed;
        EXPECT_EQ(browser.folder(), step.folder) << step.typed;
        // Empty text is refused without an error. The "  ~  " row follows two failures, so a
        // successful move must also clear the error they left.
        EXPECT_EQ(browser.error().isEmpty(), step.moves || !*step.typed) << step.typed;
    }

    browser.enter(QStringLiteral("Music"));
    EXPECT_EQ(browser.subfolders(), QStringList {"Live"});
    browser.enter(QStringLiteral("../.."));
    EXPECT_EQ(browser.folder(), root + "/Music") << "names only, no paths";
    browser.goUp();
    EXPECT_EQ(browser.folder(), root);
    browser.open(root + "/gone/deeper");
    EXPECT_EQ(browser.folder(), root) << "the nearest folder that exists";
}

TEST(FolderBrowser, TheChooserTakesTheFolderShownWithoutAPickedSubfolder)
{
    testsupport::TempTree tree;
    tree.dir("Projects/app");
    const QString root = QString::fromStdString(tree.root());
    FolderChooser chooser(QUrl::fromLocalFile(root));
    // The outer optional stays empty until the callback runs; the inner one is the answer, which
    // may itself be no folder.
    std::optional<std::optional<QUrl>> answer;
    chooser.choose([&](std::optional<QUrl> folder) { answer = folder; });
    ASSERT_EQ(chooser.browser()->folder(), root) << "opens at the start folder";
    chooser.browser()->enter(QStringLiteral("Projects"));
    chooser.accept(chooser.browser()->folderUrl());
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, QUrl::fromLocalFile(root + "/Projects"));
}
