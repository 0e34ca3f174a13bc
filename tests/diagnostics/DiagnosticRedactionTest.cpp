#include "Vostrand/diagnostics/DiagnosticRedaction.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pwd.h>
#include <thread>
#include <unistd.h>
#include <vector>

using vostrand::DiagnosticRedaction;

namespace {

// Whose home folder and login name the rules are compiled for.
enum class User {
    alice,          // home /home/alice, under a top-level folder
    aliceInHomes,   // home /homes/alice, beside one
    aliceInData,    // home /data/users/alice, far from any
    al,             // a login name that begins ordinary words
    unknown,        // neither a home folder nor a login name could be read
};

const DiagnosticRedaction::Rules& rulesFor(User user)
{
    static const DiagnosticRedaction::Rules alice({{QStringLiteral("/home/alice")}, QStringLiteral("alice")});
    static const DiagnosticRedaction::Rules aliceInHomes({{QStringLiteral("/homes/alice/")}, QStringLiteral("alice")});
    static const DiagnosticRedaction::Rules aliceInData({{QStringLiteral("/data/users/alice")}, QStringLiteral("alice")});
    static const DiagnosticRedaction::Rules al({{QStringLiteral("/home/al")}, QStringLiteral("al")});
    static const DiagnosticRedaction::Rules unknown({{}, {}});
    switch (user) {
    case User::aliceInHomes:
        return aliceInHomes;
    case User::aliceInData:
        return aliceInData;
    case User::al:
        return al;
    case User::unknown:
        return unknown;
    case User::alice:
        break;
    }
    return alice;
}

struct RedactionCase {
    const char* name;
    const char16_t* input;
    const char16_t* expected;
    User user = User::alice;
};

void PrintTo(const RedactionCase& c, std::ostream* out)
{
    *out << c.name;
}

class DiagnosticRedactionTable : public ::testing::TestWithParam<RedactionCase> {};

const RedactionCase redactionCases[] = {
    {"Empty", u"", u""},
    {"PlainTextUntouched", u"scan finished: 1200 files in 3 s", u"scan finished: 1200 files in 3 s"},
    {"WordsNearKeywordsUntouched", u"tokens left 5, token refresh failed", u"tokens left 5, token refresh failed"},

    // A keyword with its value; text after the value survives.
    {"KeywordColonValue", u"password: hunter2 next", u"<redacted-secret> next"},
    {"KeywordEqualsValue", u"refresh_token=r1.ab/c+= ok", u"<redacted-secret> ok"},
    {"CommandLineOption", u"run --password=xyz now", u"run --<redacted-secret> now"},
    // The scheme word is not the whole value: the credential after it goes too.
    {"AuthorizationBearer", u"Authorization: Bearer abc.def-ghi rest", u"<redacted-secret> rest"},
    {"AuthorizationBasicLowerCase", u"authorization: basic dXNlcjpwYXNz+/== rest", u"<redacted-secret> rest"},
    {"AuthorizationDpop", u"Authorization: DPoP tok_123 rest", u"<redacted-secret> rest"},
    // JSON keys in quotes, quoted values with blanks, compound and camel-case keys, header names.
    {"JsonAccessToken", uR"({"access_token":"abc123","x":1})", uR"({"<redacted-secret>,"x":1})"},
    {"JsonQuotedValueWithBlanks", uR"(body {"refresh_token": "r e f"} end)", uR"(body {"<redacted-secret>} end)"},
    {"JsonAuthorizationHeader", uR"({"Authorization": "Bearer abc def"})", uR"({"<redacted-secret>})"},
    {"CompoundKey", u"app_session_token=s3cr3t next", u"<redacted-secret> next"},
    {"CamelCaseKey", u"clientSecret: abc next", u"<redacted-secret> next"},
    {"HeaderName", u"X-Api-Key: k123 next", u"<redacted-secret> next"},
    {"CookiePairs", u"Cookie: a=1; sid=xyz", u"<redacted-secret>"},
    // Any scheme word after an authorization key carries a credential behind it.
    {"AuthorizationAnyScheme", u"Authorization: Splunk abc123 rest", u"<redacted-secret> rest"},
    {"AuthorizationTokenScheme", u"authorization=Token abc123 rest", u"<redacted-secret> rest"},
    {"ProxyAuthorizationDigest", u"Proxy-Authorization: Digest username=\"a\", nonce=\"b\", response=\"c\" end",
     u"<redacted-secret> end"},
    // A first word shaped like a scheme takes the next word with it; one that cannot be a scheme stands alone.
    {"AuthorizationSchemeShapedValue", u"authorization: abc123 rest", u"<redacted-secret>"},
    {"AuthorizationWithoutScheme", u"authorization: abc/123= rest", u"<redacted-secret> rest"},
    // OAuth 1.0 parameters, percent escapes included.
    {"OAuthHeaderParameters",
     u"OAuth oauth_consumer_key=\"xvz1evFS4w\", oauth_signature=\"tnnArxj06c%2FWHq4%3D\" sent",
     u"OAuth <redacted-secret>, <redacted-secret> sent"},
    {"OAuthQueryParameters", u"?oauth_signature=tnn%2Bj06%3D&x=1 ok", u"?<redacted-secret> ok"},
    {"ColonEqualsSeparator", u"token := abc123 next", u"<redacted-secret> next"},
    {"CamelCasePrivateKey", u"privateKey=MIIEvQIBADAN next", u"<redacted-secret> next"},
    {"KeywordFollowedByCapitalPart", u"apiKeyId: k9 next", u"<redacted-secret> next"},
    {"KeywordFollowedByLowerCaseIsAWord", u"codes: 1 2", u"codes: 1 2"},
    {"UnterminatedQuotedValueRunsToTheEnd", uR"(password="abc\" rest)", u"<redacted-secret>"},

    // Auth schemes without a keyword before them, base64 tails included.
    {"BearerAlone", u"Bearer abc+/def== tail", u"Bearer <redacted> tail"},
    {"BearerLowerCase", u"sent bearer xyz", u"sent Bearer <redacted>"},
    {"BasicAlone", u"Basic dXNlcjpwYXNzd29yZA== ok", u"Basic <redacted> ok"},
    {"DpopAlone", u"proof DPoP abc.def_ghi ok", u"proof DPoP <redacted> ok"},

    {"Jwt", u"id eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.SflKxwRJSMeKKF2Q end", u"id <redacted-token> end"},
    {"Email", u"mail to anna.b+x@example.co.uk now", u"mail to <redacted-email> now"},
    {"Ipv4WithPort", u"peer 192.168.1.20:443 refused", u"peer <redacted-ip> refused"},
    {"Ipv6", u"link fe80::1ff:fe23:4567:890a up", u"link <redacted-ip> up"},
    {"Ipv6Loopback", u"bound to [::1]:8080", u"bound to [<redacted-ip>]:8080"},
    {"TimeOfDayLooksLikeIpv6", u"started at 12:34:56", u"started at <redacted-ip>"},
    {"CxxScopeNamesSurvive", u"std::runtime_error thrown", u"std::runtime_error thrown"},
    {"NestedScopeNamesSurvive", u"in vostrand::ScanService::start", u"in vostrand::ScanService::start"},
    {"Ipv6AfterALabel", u"ip:2001:db8::1 up", u"ip:<redacted-ip> up"},
    {"Ipv6AfterAnEqualsSign", u"addr=2001:db8:0:1::5 up", u"addr=<redacted-ip> up"},

    // Whole base64 runs, from a leading "+" or "/" to the "=" padding.
    {"Base64WithPadding", u"key abcdefghijklmnopqrstuvwxyz012345+/== end", u"key <redacted> end"},
    {"Base64LeadingPlus", u"x +abcdefghijklmnopqrstuvwxyz/0123 y", u"x <redacted> y"},
    {"Base64AfterEquals", u"sig=abcdefghijklmnopqrstuvwxyz0123456789= ok", u"sig=<redacted> ok"},
    {"LongPathTakenAsBlob", u"opened /Applications/Utilities/Something.app", u"opened <redacted>.app"},

    // User paths, the Linux roots included; the path ends at a blank, colon or quote.
    {"MacUsers", u"scan of /Users/ann/Docs finished", u"scan of <redacted-path> finished"},
    {"Volumes", u"/Volumes/Backup", u"<redacted-path>"},
    {"LinuxHome", u"read /home/ann/x.txt: denied", u"read <redacted-path>: denied"},
    {"LinuxMedia", u"mounted /media/ann/USB ok", u"mounted <redacted-path> ok"},
    {"LinuxMnt", u"'/mnt/data/a' b", u"'<redacted-path>' b"},
    {"LinuxRunMedia", u"at /run/media/ann/disk", u"at <redacted-path>"},
    {"LinuxSrv", u"share \"/srv/share/f\"", u"share \"<redacted-path>\""},
    {"PathInsideUrlUntouched", u"https://example.com/Users/ann", u"https://example.com/Users/ann"},

    // A file: URL's path goes as a bare path does, whole, however its names are written: percent-encoded blanks
    // and UTF-8 (as xdg-open prints what it could not open), as text, a name long enough to pass for base 64, a
    // host, a scheme in capitals.
    {"FileUrlAsXdgOpenPrintsIt",
     u"xdg-open: no method available for opening 'file:///home/alice/Private%20Letters/to%20Bob'",
     u"xdg-open: no method available for opening 'file://<redacted-path>'"},
    {"FileUrlNameWithAnApostropheInQuotes",
     u"xdg-open: no method available for opening 'file:///home/alice/Bob's%20Letters/it's'",
     u"xdg-open: no method available for opening 'file://<redacted-path>'"},
    {"FileUrlPercentEncodedUtf8", u"open file:///home/alice/Caf%C3%A9/%E6%97%A5%E8%A8%98.txt failed",
     u"open file://<redacted-path> failed"},
    {"FileUrlDecoded", u"open file:///home/alice/Café/日記.txt failed", u"open file://<redacted-path> failed"},
    {"FileUrlNameLongerThanABlobRun", u"file:///home/alice/Correspondence_with_the_bank%202024 gone",
     u"file://<redacted-path> gone"},
    {"FileUrlWithHost", u"url \"file://localhost/Users/ann/Notes\"", u"url \"file://<redacted-path>\""},
    {"FileUrlSchemeInCapitals", u"FILE:/media/alice/USB%20Stick", u"FILE://<redacted-path>"},

    // A long bare path loses its names to the base-64 rule before the path rule sees it.
    {"LongBarePathTakenAsBlob", u"scan of /Users/someone/Documents finished", u"scan of <redacted> finished"},

    // A quoted path goes up to its closing mark, blanks and colons included, as the opener's helpers print them.
    {"XdgOpenQuotedPathWithABlank", u"xdg-open: file '/home/alice/Private Letters' does not exist",
     u"xdg-open: file '<redacted-path>' does not exist"},
    {"GioCurlyQuotedPathWithABlank",
     u"Error when getting information for file \u201C/home/alice/Private Letters\u201D: No such file or directory",
     u"Error when getting information for file \u201C<redacted-path>\u201D: No such file or directory"},
    {"QuotedNameWithAColon", u"xdg-open: file '/home/alice/Meeting: Bob Smith' does not exist",
     u"xdg-open: file '<redacted-path>' does not exist"},
    {"DoubleQuotedNameWithAColon", u"open \"/home/alice/Meeting: Bob Smith\" failed", u"open \"<redacted-path>\" failed"},
    {"QuotedFileUrlNameWithAColon", u"opening 'file:///home/alice/Meeting: Bob Smith' failed",
     u"opening 'file://<redacted-path>' failed"},
    {"FileUrlNameWithAnEncodedColon",
     u"xdg-open: no method available for opening 'file:///home/alice/Meeting:%20Bob%20Smith'",
     u"xdg-open: no method available for opening 'file://<redacted-path>'"},
    {"BareFileUrlNameWithAnEncodedColon", u"open file:///home/alice/Meeting:%20Bob%20Smith failed",
     u"open file://<redacted-path> failed"},
    {"QuotedNameWithAnApostrophe", u"'/home/alice/Bob's Letters' gone", u"'<redacted-path>' gone"},
    {"PathInJson", uR"({"path":"/home/alice/Private Letters","n":1})", uR"({"path":"<redacted-path>","n":1})"},
    {"TwoQuotedPaths", u"moved '/home/alice/a b' to '/media/alice/c d'", u"moved '<redacted-path>' to '<redacted-path>'"},
    {"LongQuotedPathWhole", u"'/home/alice/Documents/Correspondence with Bob' gone", u"'<redacted-path>' gone"},
    // A colon before a blank ends a bare path; one inside it ("x.cpp:12") stays in it.
    {"ColonBeforeABlankEndsAPath", u"/home/alice/x.cpp:12: error", u"<redacted-path>: error"},
    // A closing bracket that ends a path, and what ends the sentence after it, are the message's; a bracket pair in
    // a name and a closing bracket with more of the path after it are the path's.
    {"BracketAfterAPathStaysOutside", u"saved (log: /home/alice/app.log)", u"saved (log: <redacted-path>)"},
    {"BracketAndFullStopAfterAPath", u"see the log (/home/alice/app.log).", u"see the log (<redacted-path>)."},
    {"SquareBracketsAroundAPath", u"[/media/alice/USB] mounted", u"[<redacted-path>] mounted"},
    {"FileUrlInBrackets", u"opened (file:///home/alice/a.txt), done", u"opened (file://<redacted-path>), done"},
    {"BracketPairInANameStays", u"open /home/alice/Report(2).pdf failed", u"open <redacted-path> failed"},
    {"BracketPairAtTheEndOfAPath", u"(/home/alice/Report(2))", u"(<redacted-path>)"},
    {"ClosingBracketInsideAPathStays", u"open /home/alice/a)b/c.txt now", u"open <redacted-path> now"},
    // A quoted path under no personal folder stays readable.
    {"QuotedSharedPathStays", u"'/data/shared/Team Notes' read", u"'/data/shared/Team Notes' read"},

    // A top-level folder ends at a slash or where the name ends, never inside a longer name.
    {"LongerTopFolderNamesStay", u"the /homework/notes and /homes folders", u"the /homework/notes and /homes folders"},
    {"TopFolderAtTheEndOfASentence", u"nothing under /home.", u"nothing under <redacted-path>."},
    // Beside the top-level folders the login name takes the rest of the path; the machine's folders before it stay.
    {"LoginNameUnderHomes", u"read /homes/alice/Private/x.txt", u"read /homes/<redacted-path>"},
    {"LoginNameAsComponent", u"copy of /data/alice/Tax2024 kept", u"copy of /data/<redacted-path> kept"},
    {"QuotedPathWithTheLoginName", u"xdg-open: file '/homes/alice/Private Letters' does not exist",
     u"xdg-open: file '<redacted-path>' does not exist"},
    {"LoginNameAfterATilde", u"saved ~alice/Notes/plan.txt", u"saved <redacted-path>"},
    {"HomeAsATilde", u"saved ~/Private/plan.txt and '~/Private Letters'", u"saved <redacted-path> and '<redacted-path>'"},
    {"LoginNameAsAShareName", u"mount smb-share:server=nas,share=alice failed",
     u"mount smb-share:server=nas,share=<redacted-path> failed"},
    {"LoginNameInAShareUrl", u"smb://nas/alice/Private: access denied", u"smb://nas/<redacted-path>: access denied"},
    // A desktop's network share: the whole mount below the runtime folder names the server, the share and files.
    {"GvfsShare", u"opening /run/user/1000/gvfs/smb-share:server=nas,share=alice/Private failed",
     u"opening <redacted-path> failed"},
    {"GvfsShareQuoted", u"file '/run/user/1000/gvfs/smb-share:server=nas,share=photos/Holiday 2024' missing",
     u"file '<redacted-path>' missing"},
    {"GvfsShareAsFileUrl", u"open file:///run/user/1000/gvfs/smb-share:server=nas,share=alice/Private/a.txt",
     u"open file://<redacted-path>"},
    // The home folder wherever it appears, also behind another character and outside every top-level folder.
    {"HomeBehindAHost", u"mirror at nas.local/home/alice/Taxes", u"mirror at nas.local<redacted-path>"},
    {"HomeUnderHomes", u"read /homes/alice/Private/x.txt", u"read <redacted-path>", User::aliceInHomes},
    {"HomeOutsideTopFolders", u"cwd=/data/users/alice/Tax", u"cwd=<redacted-path>", User::aliceInData},
    {"QuotedHomeOutsideTopFolders", u"file \u201C/data/users/alice/Private Letters\u201D: gone",
     u"file \u201C<redacted-path>\u201D: gone", User::aliceInData},
    {"FileUrlOfAHomeOutsideTopFolders", u"open file:///data/users/alice/Tax%202024.pdf",
     u"open file://<redacted-path>", User::aliceInData},
    // A login name inside ordinary words, file names or longer folder names is no login name.
    {"LoginNameInsideWords", u"also alpha /data/also/al-old/al.txt ~also", u"also alpha /data/also/al-old/al.txt ~also",
     User::al},
    {"ShortLoginNameAsComponent", u"also in /data/al/notes", u"also in /data/<redacted-path>", User::al},
    // Without the user's names the fixed folders and "~/" still count.
    {"UnknownUser", u"'/home/x/a b' ~/c /data/alice/d", u"'<redacted-path>' <redacted-path> /data/alice/d", User::unknown},
};

} // namespace

TEST_P(DiagnosticRedactionTable, RedactsWhatItMust)
{
    const RedactionCase& c = GetParam();
    EXPECT_EQ(rulesFor(c.user).redact(QString::fromUtf16(c.input)).toStdString(),
              QString::fromUtf16(c.expected).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Cases, DiagnosticRedactionTable, ::testing::ValuesIn(redactionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosticRedaction, LeavesNoPartOfACredentialBehind)
{
    const QString secrets[] = {QStringLiteral("Zm9vYmFyOmJhei9x+/=="), QStringLiteral("s3cr3t-v4lue_x.y")};
    for (const QString& secret : secrets) {
        for (const QString& form :
             {QStringLiteral("Authorization: Bearer %1 tail"), QStringLiteral("authorization=basic %1 tail"),
              QStringLiteral("{\"access_token\":\"%1\"} tail"), QStringLiteral("app_session_token=%1 tail"),
              QStringLiteral("Bearer %1 tail"), QStringLiteral("Basic %1 tail"), QStringLiteral("Cookie: a=%1; b=%1")}) {
            const QString redacted = DiagnosticRedaction::redact(form.arg(secret));
            for (qsizetype at = 0; at + 4 <= secret.size(); ++at)
                EXPECT_FALSE(redacted.contains(secret.mid(at, 4))) << redacted.toStdString();
        }
    }
}

TEST(DiagnosticRedaction, LongMessagesAreCutAtABlankBehindAMarker)
{
    const QString word = QStringLiteral("word ");
    QString message;
    while (message.size() < DiagnosticRedaction::maxScannedLength + 5000)
        message += word;
    // A secret straddling the cut must not keep a head too short to be recognised.
    message.insert(DiagnosticRedaction::maxScannedLength - 10, QStringLiteral("Zm9vYmFyOmJhei9xZm9vYmFyOmJhei9x "));
    const QString redacted = DiagnosticRedaction::redact(message);

    const qsizetype marker = redacted.indexOf(QString::fromUtf16(DiagnosticRedaction::truncationMarker));
    ASSERT_GT(marker, 0);
    EXPECT_LE(marker, DiagnosticRedaction::maxScannedLength);
    EXPECT_TRUE(redacted.endsWith(QLatin1Char('>')));
    const qsizetype dropped = redacted.mid(marker).section(QLatin1Char(':'), 1).chopped(1).trimmed().toLongLong();
    EXPECT_EQ(dropped, message.size() - message.lastIndexOf(QLatin1Char(' '), DiagnosticRedaction::maxScannedLength));
    EXPECT_FALSE(redacted.contains(QStringLiteral("Zm9v")));
}

// Shapes that made a lazy run in front of the keyword list restart at every word boundary. Timing is the benchmark's
// business; here a message of each shape must come back scrubbed as a whole, not replaced by the time-out text.
TEST(DiagnosticRedaction, HostileShapesAreScrubbedNotTimedOut)
{
    const QString shapes[] = {QStringLiteral("a-"),          QStringLiteral("token_"),   QStringLiteral("ab:"),
                              QStringLiteral("a"),           QStringLiteral("a.aaaaaaaa"), QStringLiteral("x=\\\""),
                              QStringLiteral("'file:x "),    QStringLiteral("\\\"/home "), QStringLiteral("\u201C/home "),
                              QStringLiteral("'/home/a'b "), QStringLiteral("~/a:"),    QStringLiteral("/home/a)"),
                              QStringLiteral("/home/a("),    QStringLiteral("(/home/a)). ")};
    for (const QString& shape : shapes) {
        const QString message = shape.repeated(int(DiagnosticRedaction::maxScannedLength / shape.size()));
        const QString redacted = DiagnosticRedaction::redact(message);
        EXPECT_NE(redacted, QString::fromUtf16(DiagnosticRedaction::unscrubbableTemplate)) << shape.toStdString();
        EXPECT_FALSE(redacted.isEmpty());
    }
}

// The process's own names come from HOME and the password database; a home outside every top-level folder counts.
TEST(DiagnosticRedaction, TakesTheProcesssHomeFolderAndLoginName)
{
    const testsupport::ScopedEnvironment home{{"HOME", "/data/users/zed/"}};
    const DiagnosticRedaction::User user = DiagnosticRedaction::processUser();
    EXPECT_TRUE(user.homeFolders.contains(QStringLiteral("/data/users/zed/")));
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_name);
    EXPECT_EQ(user.loginName.toStdString(), entry->pw_name);
    EXPECT_TRUE(user.homeFolders.contains(QString::fromUtf8(entry->pw_dir)));
    EXPECT_EQ(DiagnosticRedaction::Rules(user).redact(QStringLiteral("at /data/users/zed/Private/x.txt")),
              QStringLiteral("at <redacted-path>"));
}

TEST(DiagnosticRedaction, IsSafeFromSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (DiagnosticRedaction::redact(QStringLiteral("password: x%1 at 10.0.0.1").arg(i))
                    != QStringLiteral("<redacted-secret> at <redacted-ip>"))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
