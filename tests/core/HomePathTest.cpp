/*
 * Checks that abbreviate swaps the home folder for ~ only at the end of a whole folder name, and
 * that a path which is not UTF-8 still shows.
 */
#include "Vostrand/core/HomePath.h"

#include "Platform/HomeFolder.h"

#include <gtest/gtest.h>

using vostrand::HomePath::abbreviate;

namespace {

struct HomeCase {
    const char* path;
    const char* home;
    const char* shown;
};

// /home/mel starts with the text /home/me, but the next character is no slash, so a bare prefix
// test would wrongly give ~l.
constexpr HomeCase homeCases[] = {
    {"/home/me", "/home/me", "~"},
    {"/home/me/", "/home/me", "~"},
    {"/home/me/Documents", "/home/me", "~/Documents"},
    {"/home/me/Documents", "/home/me/", "~/Documents"},
    {"/home/me/a/b/c", "/home/me", "~/a/b/c"},
    {"/home/mel", "/home/me", "/home/mel"},
    {"/home/mel/Documents", "/home/me", "/home/mel/Documents"},
    {"/home", "/home/me", "/home"},
    {"/", "/home/me", "/"},
    {"/srv/data", "/home/me", "/srv/data"},
    // A home of "/" or none abbreviates nothing.
    {"/etc", "/", "/etc"},
    {"/etc", "", "/etc"},
};

} // namespace

TEST(HomePathTest, AbbreviatesOnlyTheHomeFolderAndWhatLiesUnderIt)
{
    for (const HomeCase& c : homeCases)
        EXPECT_EQ(abbreviate(QByteArray(c.path), QByteArray(c.home)), QString::fromUtf8(c.shown))
            << c.path << " with home " << c.home;
}

TEST(HomePathTest, InvalidUtf8IsShownLossilyNotDropped)
{
    // A lone \xe9 is not valid UTF-8, so only the text on both sides of it is pinned down.
    const QString shown = abbreviate(QByteArray("/home/me/caf\xe9/x"), QByteArray("/home/me"));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("~/caf")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/x")));
}

TEST(HomePathTest, DefaultsToTheCurrentUsersHome)
{
    const std::string home = platform::homeFolder();
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(abbreviate(QByteArray::fromStdString(home + "/Music")), QStringLiteral("~/Music"));
}
