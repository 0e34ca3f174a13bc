#include "Platform/HomeFolder.h"
#include "Platform/PathNames.h"
#include "Platform/TextEscaping.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

using namespace platform;

TEST(PathNames, LexicallyNormalPathsKeepRelativeOnesRelative)
{
    struct Case {
        const char* path;
        const char* normal;
    };
    const Case cases[] = {
        {"/", "/"},           {"/a/b/", "/a/b"}, {"/a/./b", "/a/b"},     {"/a/c/../b", "/a/b"}, {"//a//b//", "/a/b"},
        {"/..", "/"},         {"/a/..", "/"},    {"/a/b/../../..", "/"}, {"a/../..", ".."},     {"a/./b/", "a/b"},
        {"a/..", "."},        {"", ""},          {"../x", "../x"},       {"a\nb/", "a\nb"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lexicallyNormalPath(c.path), c.normal) << c.path;
}

TEST(PathNames, AbsoluteLexicalPathsStartAtTheCurrentFolder)
{
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(absoluteLexicalPath("/a/./b//c/../d/"), "/a/b/d");
    EXPECT_EQ(absoluteLexicalPath("/.."), "/");
    EXPECT_EQ(absoluteLexicalPath("rel/x/.."), lexicallyNormalPath(std::string(cwd) + "/rel"));
    EXPECT_EQ(absoluteLexicalPath(""), lexicallyNormalPath(cwd));
}

TEST(HomeFolder, TakesHomeWhenAbsoluteElseThePasswordEntryAndNeverATemporaryFolder)
{
    {
        const testsupport::ScopedEnvironment home {{"HOME", "/some/where"}};
        EXPECT_EQ(homeFolder(), "/some/where");
        EXPECT_EQ(expandTilde("~"), "/some/where");
        EXPECT_EQ(expandTilde("~/Music"), "/some/where/Music");
        EXPECT_EQ(expandTilde("/a/~b"), "/a/~b");
        EXPECT_EQ(expandTilde("~root/x"), homeFolderOf("root") + "/x");
        EXPECT_EQ(expandTilde("~no-such-user-here/x"), "~no-such-user-here/x");
    }
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        const testsupport::ScopedEnvironment home {{"HOME", unusable}};
        const std::string found = homeFolder();
        const passwd* entry = ::getpwuid(::getuid());
        EXPECT_EQ(found, entry && entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "");
        EXPECT_NE(found, "/tmp");
    }
    EXPECT_EQ(homeFolderOf("root").front(), '/');
    EXPECT_EQ(homeFolderOf("no-such-user-here"), "");
}

TEST(HomeFolder, XdgFoldersUseAbsoluteVariablesElseTheirPlaceInTheHomeFolder)
{
    const testsupport::ScopedEnvironment home {{"HOME", "/h"}};
    struct Case {
        XdgFolder which;
        const char* variable;
        const char* fallback;
    };
    const Case cases[] = {
        {XdgFolder::config, "XDG_CONFIG_HOME", "/h/.config"},
        {XdgFolder::data, "XDG_DATA_HOME", "/h/.local/share"},
        {XdgFolder::state, "XDG_STATE_HOME", "/h/.local/state"},
        {XdgFolder::cache, "XDG_CACHE_HOME", "/h/.cache"},
    };
    for (const Case& c : cases) {
        {
            const testsupport::ScopedEnvironment set {{c.variable, "/x/y"}};
            EXPECT_EQ(xdgFolder(c.which), "/x/y") << c.variable;
        }
        {
            const testsupport::ScopedEnvironment relative {{c.variable, "x/y"}};
            EXPECT_EQ(xdgFolder(c.which), c.fallback) << c.variable;
        }
    }
}

TEST(TextEscaping, HostileBytesStayValidJsonAndPrintableText)
{
    const std::string hostile = std::string("q\"b\\t\tn\nu\x01") + "\xff" + "\u00e9\x7f\b";
    EXPECT_EQ(jsonEscaped(hostile), "q\\\"b\\\\t\\tn\\nu\\u0001\uFFFD\u00e9\x7f\\u0008");
    EXPECT_EQ(printableText(hostile), "q\"b\\t\uFFFDn\uFFFDu\uFFFD\uFFFD\u00e9\uFFFD\uFFFD");
    EXPECT_EQ(jsonEscaped("\xc0\xaf\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD")
        << "overlong forms and surrogates are not UTF-8";
    EXPECT_EQ(jsonEscaped("\xf4\x90\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD") << "past U+10FFFF";
    EXPECT_EQ(jsonEscaped("\xf0\x9f\x98\x80 \xe2\x80\xa8"), "\xf0\x9f\x98\x80 \xe2\x80\xa8");
    EXPECT_EQ(printableText("\xc2\x85"), "\uFFFD") << "C1 controls";
}
