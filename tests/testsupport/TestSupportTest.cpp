/*
 * Tests the shared test helpers themselves: the temporary tree on a real file system, QML
 * rendering to an image, the collecting of expected Qt warnings, and the manual clock. Each test
 * uses its helper as a fixture would and then checks the effect from outside, for example with
 * lstat() or by reading a pixel.
 */
#include "support/FakeClock.h"
#include "support/QmlGrab.h"
#include "support/QtMessageGuard.h"
#include "support/TempTree.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// lstat() looks at the entry itself, so a symbolic link counts even when its target is gone.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(TempTree, BuildsFilesLinksAndHostileNamesAndRemovesThemAll)
{
    std::string root;
    {
        TempTree tree;
        root = tree.root();
        // The order matters: "a/b" must exist for the link to lead anywhere, and "locked" loses
        // its permissions last, after "inner" was made in it.
        tree.sparseFile("a/b/big.bin", 5'000'000'000ULL)
            .file("a/text.txt", "hello")
            .symlink("a/link", "b")
            .hardlink("a/hard", "a/text.txt")
            .file(std::string("bad\xff\xfe name"), "x")
            .dir("locked/inner")
            .chmod("locked", 0);

        struct stat st {};
        ASSERT_EQ(::stat(tree.path("a/b/big.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 5'000'000'000LL);
        // st_blocks counts units of 512 bytes, so the 5 GB file may occupy at most 1953 of them.
        EXPECT_LT(st.st_blocks * 512, 1'000'000);
        ASSERT_EQ(::lstat(tree.path("a/link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(::stat(tree.path("a/hard").c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
        EXPECT_TRUE(exists(tree.path(std::string("bad\xff\xfe name"))));
    }
    // The tree's destructor has run, and had to get past the folder with mode 0.
    EXPECT_FALSE(exists(root));
}

TEST(QmlGrab, RendersInlineComponentWithInitialProperties)
{
    QmlGrab grab;
    // The initial red must win over the black default. Pixel (20, 15) is the centre of the 40 by
    // 30 image.
    ASSERT_TRUE(grab.loadInline("import QtQuick\nRectangle { property color fill: \"black\"; color: fill }",
                                {{QStringLiteral("fill"), QColor(Qt::red)}}, QSize(40, 30)))
        << grab.error().toStdString();
    const QImage image = grab.grab();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(20, 15).rgb(), QColor(Qt::red).rgb());
}

TEST(QtMessageGuard, ExpectedQmlWarningIsCollectedNotFailed)
{
    // Must exist before the load, since the component logs its warning while it is being
    // completed.
    ExpectQtWarning expected(QStringLiteral("deliberate"));
    QmlGrab grab;
    ASSERT_TRUE(grab.loadInline("import QtQuick\nItem { Component.onCompleted: console.warn(\"deliberate\") }"));
    EXPECT_EQ(expected.seen().size(), 1);
}

TEST(FakeClock, MovesOnlyWhenTold)
{
    FakeClock clock;
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(std::chrono::seconds(90));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(90));
    // Both clocks must show the same time since their epochs after the advance, so they move
    // together.
    EXPECT_EQ(clock.steadyNow().time_since_epoch(), clock.now().time_since_epoch());
}
