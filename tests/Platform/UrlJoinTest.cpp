/*
 * Runs bases and paths through platform::joinUrl and compares the joined address in its fully
 * encoded form; a base that is empty or lacks a scheme must give an empty URL.
 */
#include "Platform/UrlJoin.h"

#include <gtest/gtest.h>

using platform::joinUrl;

TEST(UrlJoin, PutsThePathUnderTheBaseWhateverItsShape)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // The rows cover a slash on either side of the seam, which must come out as one, a query and
    // fragment, which the result drops, and %20, which must stay %20 and not become %2520.
    const Case cases[] = {
        {"http://127.0.0.1:27390", "api/geo", "http://127.0.0.1:27390/api/geo"},
        {"http://127.0.0.1:27390/", "api/geo", "http://127.0.0.1:27390/api/geo"},
        {"https://id.example/v1", "api/error-events", "https://id.example/v1/api/error-events"},
        {"https://id.example/v1/", "/diagnostics", "https://id.example/v1/diagnostics"},
        {"https://id.example/v1?x=1#f", "diagnostics", "https://id.example/v1/diagnostics"},
        {"https://id.example/a%20b", "update-feed.xml", "https://id.example/a%20b/update-feed.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joinUrl(QUrl(c.base), QString::fromUtf8(c.path)).toString(QUrl::FullyEncoded),
                  QString::fromUtf8(c.expected))
            << c.base << " + " << c.path;
}

TEST(UrlJoin, AnEmptyOrSchemelessBaseTurnsTheServiceOff)
{
    EXPECT_TRUE(joinUrl(QUrl(), u"api/geo").isEmpty());
    EXPECT_TRUE(joinUrl(QUrl(QStringLiteral("id.example")), u"api/geo").isEmpty());
}
