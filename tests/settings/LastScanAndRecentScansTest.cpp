/*
 * Checks how the last scan location and the recent scan list pass between memory, the settings
 * JSON file and the signals that observers get. A test either writes JSON first and opens the
 * settings on it, or opens them, calls setters and reads the file back. Relaunching on the same
 * file shows what outlives a session. Paths are handled as raw bytes throughout, because a Unix
 * file name need not be valid UTF-8.
 */
#include "SettingsTestFile.h"

#include "Platform/LocalPath.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace vostrand;
using coretest::SettingsTestFile;

namespace {

// Both names are complete top-level keys in the JSON object; the dot does not mean nesting.
const QLatin1String bookmarkKey("settings.lastScanBookmark");
const QLatin1String recentKey("settings.recentScans");

// A bookmark is the Base64 form of the raw path bytes, so "/a" becomes "L2E=". Base64 is plain
// ASCII, so fromLatin1 loses nothing, and a path that is not UTF-8 still fits in a JSON string.
QString bookmarkOf(const std::string& path)
{
    return QString::fromLatin1(QByteArray::fromStdString(path).toBase64());
}

QUrl urlOf(const std::string& path)
{
    return LocalPath::urlFromBytes(QByteArray::fromStdString(path));
}

// Builds an entry in its stored form; the date is a number of seconds since the Unix epoch.
QJsonObject recentEntry(const QString& path, const QString& name, double date)
{
    return QJsonObject {{"path", path}, {"name", name}, {"date", date}};
}

} // namespace

TEST(LocalPath, KeepsPathBytesAndMatchesQtFileUrls)
{
    // The second name holds characters with a meaning in URLs. Unless they are escaped, "#" would
    // start a fragment, "?" a query, and "%25" would come back as a bare "%".
    const QString names[] = {QStringLiteral("/tmp/plain"), QStringLiteral("/tmp/with space/#hash?%25"),
                             QStringLiteral("/home/ü/Fotos"), QStringLiteral("/")};
    for (const QString& name : names) {
        const QUrl url = LocalPath::urlFromBytes(QFile::encodeName(name));
        EXPECT_EQ(url, QUrl::fromLocalFile(name)) << name.toStdString();
        EXPECT_EQ(LocalPath::bytesFromUrl(url), QFile::encodeName(name));
    }
    // These bytes cannot pass through a QString unchanged, so only a conversion that works on
    // bytes brings them back.
    const QByteArray invalidUtf8("/tmp/bad\xff\xfe name");
    EXPECT_EQ(LocalPath::bytesFromUrl(LocalPath::urlFromBytes(invalidUtf8)), invalidUtf8);
    EXPECT_TRUE(LocalPath::bytesFromUrl(QUrl(QStringLiteral("https://example.com/x"))).isEmpty());

    // The root has no last component, so it is shown as itself. Elsewhere a trailing slash is
    // ignored, so it does not give an empty name.
    EXPECT_EQ(LocalPath::displayName("/"), QStringLiteral("/"));
    EXPECT_EQ(LocalPath::displayName("/home/user/Projects/"), QStringLiteral("Projects"));
    EXPECT_EQ(LocalPath::displayName("/media"), QStringLiteral("media"));
}

TEST(LastScanURL, ExistingFolderResolvesAndIsStoredAgain)
{
    SettingsTestFile file;
    file.tree().dir("scans/photos");
    const std::string folder = file.tree().path("scans/photos");
    file.writeJson(QJsonObject {{bookmarkKey, bookmarkOf(folder)}});

    const auto settings = file.open();
    EXPECT_EQ(settings->lastScanURL(), urlOf(folder));
    EXPECT_EQ(file.json().value(bookmarkKey).toString(), bookmarkOf(folder));
}

// A bookmark that does not lead to an existing folder gives an empty URL, and its key is gone from
// the file afterwards.
TEST(LastScanURL, UnresolvableBookmarkRemovesTheKey)
{
    struct Case {
        const char* name;
        // A function rather than a value, because some bookmarks need a path inside the temporary
        // tree of the SettingsTestFile that the loop creates for each case.
        std::function<QJsonValue(SettingsTestFile&)> stored;
    };
    const Case cases[] = {
        {"folder gone",
         [](SettingsTestFile& f) {
             // The folder is made and then removed, so the bookmark is well formed and only its
             // target is missing.
             f.tree().dir("gone");
             const QString b = bookmarkOf(f.tree().path("gone"));
             f.tree().remove("gone");
             return QJsonValue(b);
         }},
        {"a file, not a folder",
         [](SettingsTestFile& f) {
             f.tree().file("plain.txt", "x");
             return QJsonValue(bookmarkOf(f.tree().path("plain.txt")));
         }},
        {"relative path", [](SettingsTestFile&) { return QJsonValue(bookmarkOf("relative/path")); }},
        {"not base64", [](SettingsTestFile&) { return QJsonValue(QStringLiteral("%%%not base64%%%")); }},
        {"not text", [](SettingsTestFile&) { return QJsonValue(42); }},
    };
    for (const Case& c : cases) {
        SettingsTestFile file;
        // The view mode is stored alongside to show that dropping the bookmark leaves other
        // settings as they were.
        file.writeJson(QJsonObject {{bookmarkKey, c.stored(file)}, {"settings.viewMode", "list"}});
        const auto settings = file.open();
        EXPECT_TRUE(settings->lastScanURL().isEmpty()) << c.name;
        const QJsonObject json = file.json();
        EXPECT_FALSE(json.contains(bookmarkKey)) << c.name;
        EXPECT_EQ(json.value(QLatin1String("settings.viewMode")), QJsonValue("list")) << c.name;
    }
}

// A path that resolves but is spelled untidily is rewritten: "scans//./music/" is read as
// "scans/music", and the file then holds the bookmark of the short form.
TEST(LastScanURL, StaleBookmarkIsReplacedByTheCleanPath)
{
    SettingsTestFile file;
    file.tree().dir("scans/music");
    const std::string clean = file.tree().path("scans/music");
    const std::string untidy = file.tree().path("scans//./music/");
    file.writeJson(QJsonObject {{bookmarkKey, bookmarkOf(untidy)}});

    const auto settings = file.open();
    EXPECT_EQ(settings->lastScanURL(), urlOf(clean));
    EXPECT_EQ(file.json().value(bookmarkKey).toString(), bookmarkOf(clean));
}

TEST(LastScanURL, AssignmentStoresOrRemovesTheBookmark)
{
    SettingsTestFile file;
    // The byte 0xff never occurs in UTF-8, so this name would be damaged by any step that went
    // through text. The space after it also ends the hex escape.
    file.tree().dir(std::string("odd\xff name"));
    const std::string folder = file.tree().path(std::string("odd\xff name"));
    const auto settings = file.open();
    QSignalSpy spy(settings.get(), &AppSettings::lastScanURLChanged);

    settings->setLastScanURL(urlOf(folder));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(file.json().value(bookmarkKey).toString(), bookmarkOf(folder));
    // Same URL: stored again, nobody told.
    settings->setLastScanURL(urlOf(folder));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(file.json().contains(bookmarkKey));

    settings->setLastScanURL(QUrl());
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(file.json().contains(bookmarkKey));

    // No bookmark can be made for a web address: the key goes, the value stays in memory.
    settings->setLastScanURL(urlOf(folder));
    settings->setLastScanURL(QUrl(QStringLiteral("https://example.com/folder")));
    EXPECT_EQ(settings->lastScanURL(), QUrl(QStringLiteral("https://example.com/folder")));
    EXPECT_FALSE(file.json().contains(bookmarkKey));

    // The exact bytes of a name that is not UTF-8 come back at the next launch.
    settings->setLastScanURL(urlOf(folder));
    EXPECT_EQ(LocalPath::bytesFromUrl(file.relaunch()->lastScanURL()), QByteArray::fromStdString(folder));
}

// Adding a, b, then a again leaves two entries, a before b, since a repeated URL is moved and not
// duplicated.
TEST(RecentScans, AddingMovesToTheFrontWithTheLaterDateAndPersists)
{
    SettingsTestFile file;
    const auto settings = file.open();
    // The trailing slash of b is kept in the stored path, while its name is still "b".
    const QUrl a = urlOf("/data/a"), b = urlOf("/data/b/");
    settings->addRecentScan(a);
    file.clock().advance(std::chrono::minutes(5));
    settings->addRecentScan(b);
    file.clock().advance(std::chrono::minutes(5));
    settings->addRecentScan(a);

    const QList<RecentScan> scans = settings->recentScans();
    ASSERT_EQ(scans.size(), 2);
    EXPECT_EQ(scans[0].url, a);
    EXPECT_EQ(scans[0].name, QStringLiteral("a"));
    EXPECT_EQ(scans[1].name, QStringLiteral("b"));
    // The test clock starts at this second and moves only through advance(). The second add of a
    // falls 10 minutes in, hence 600 seconds and 1767226200 in the file; b falls at 300 seconds,
    // hence 1767225900.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    EXPECT_EQ(scans[0].date, start.addSecs(600));
    EXPECT_EQ(scans[1].date, start.addSecs(300));

    const QJsonArray stored = file.json().value(recentKey).toArray();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].toObject(), recentEntry("/data/a", "a", 1767226200));
    EXPECT_EQ(stored[1].toObject(), recentEntry("/data/b/", "b", 1767225900));

    const auto reloaded = file.relaunch();
    EXPECT_EQ(reloaded->recentScans(), scans);
}

TEST(RecentScans, ListIsTrimmedToTenOnlyByAdding)
{
    SettingsTestFile file;
    const auto settings = file.open();
    QSignalSpy spy(settings.get(), &AppSettings::recentScansChanged);
    for (int i = 1; i <= 10; ++i)
        settings->addRecentScan(urlOf("/v/" + std::to_string(i)));
    // Each add below the limit signals twice, so ten adds give 20. An add that overflows the list
    // signals a third time for the trim, which takes the count from 22 to 25 further down.
    EXPECT_EQ(spy.count(), 20);

    // A URL already in a full list moves to the front without dropping another.
    settings->addRecentScan(urlOf("/v/3"));
    // The order was 10, 9, down to 1. Moving 3 to the front gives 3, 10, 9, 8, 7, 6, 5, 4, 2, 1,
    // so 1 is still last and is the one the next new location pushes out.
    ASSERT_EQ(settings->recentScans().size(), 10);
    EXPECT_EQ(settings->recentScans()[0].url, urlOf("/v/3"));
    EXPECT_EQ(settings->recentScans()[9].url, urlOf("/v/1"));
    EXPECT_EQ(spy.count(), 22);

    // An eleventh location drops the oldest, and tells observers of the trim too.
    settings->addRecentScan(urlOf("/v/11"));
    ASSERT_EQ(settings->recentScans().size(), 10);
    EXPECT_EQ(settings->recentScans()[0].url, urlOf("/v/11"));
    EXPECT_EQ(settings->recentScans()[9].url, urlOf("/v/2"));
    EXPECT_EQ(spy.count(), 25);
    EXPECT_EQ(file.json().value(recentKey).toArray().size(), 10);

    // Assigning the list always notifies and writes nothing.
    const QByteArray before = file.raw();
    settings->setRecentScans(settings->recentScans());
    EXPECT_EQ(spy.count(), 26);
    EXPECT_EQ(file.raw(), before);
}

// Loading applies no limit, so a longer stored list is shown whole until something is added.
TEST(RecentScans, StoredListOfTwelveLoadsWholeAndTheNextAddTrims)
{
    SettingsTestFile file;
    QJsonArray stored;
    for (int i = 0; i < 12; ++i)
        stored.append(recentEntry(QStringLiteral("/v/%1").arg(i), QString::number(i), 1000.0 + i));
    file.writeJson(QJsonObject {{recentKey, stored}});

    const auto settings = file.open();
    ASSERT_EQ(settings->recentScans().size(), 12);
    EXPECT_EQ(settings->recentScans()[11].url, urlOf("/v/11"));
    EXPECT_EQ(settings->recentScans()[11].date, QDateTime::fromSecsSinceEpoch(1011, Qt::UTC));
    settings->addRecentScan(urlOf("/new"));
    ASSERT_EQ(settings->recentScans().size(), 10);
    // The new entry takes the first place and /v/0 to /v/8 fill the other nine. The cut goes by
    // position, so /v/9 to /v/11 are dropped although their dates are the latest.
    EXPECT_EQ(settings->recentScans()[9].url, urlOf("/v/8"));
}

TEST(RecentScans, MalformedStoredEntries)
{
    struct Case {
        const char* name;
        QJsonValue stored;
        QStringList expectedNames;
    };
    // Damage has two levels. An object with a missing or wrongly typed field is skipped alone and
    // its neighbours load. An element that is not an object, or a value that is not an array,
    // empties the whole list.
    const Case cases[] = {
        {"middle entry without date",
         QJsonArray {recentEntry("/a", "a", 1), QJsonObject {{"path", "/b"}, {"name", "b"}}, recentEntry("/c", "c", 3)},
         {"a", "c"}},
        {"fields of the wrong type",
         QJsonArray {QJsonObject {{"path", 5}, {"name", "x"}, {"date", 1}},
                     QJsonObject {{"path", "/y"}, {"name", "y"}, {"date", "yesterday"}}, recentEntry("/z", "z", 2.5)},
         {"z"}},
        {"one plain text element", QJsonArray {recentEntry("/a", "a", 1), "/b"}, {}},
        {"not a list", QJsonObject {{"path", "/a"}}, {}},
    };
    for (const Case& c : cases) {
        SettingsTestFile file;
        file.writeJson(QJsonObject {{recentKey, c.stored}});
        const auto settings = file.open();
        QStringList names;
        for (const RecentScan& scan : settings->recentScans())
            names.append(scan.name);
        EXPECT_EQ(names, c.expectedNames) << c.name;
    }
}

TEST(RecentScans, QmlListCarriesUrlPathNameAndDate)
{
    SettingsTestFile file;
    const auto settings = file.open();
    settings->addRecentScan(urlOf("/"));
    // Reads through the Qt property system, as QML does, where each scan arrives as a map and not
    // as a RecentScan.
    const QVariantList list = settings->property("recentScans").toList();
    ASSERT_EQ(list.size(), 1);
    const QVariantMap entry = list[0].toMap();
    EXPECT_EQ(entry.value("url").toUrl(), urlOf("/"));
    EXPECT_EQ(entry.value("path").toString(), QStringLiteral("/"));
    EXPECT_EQ(entry.value("name").toString(), QStringLiteral("/"));
    EXPECT_EQ(entry.value("date").toDateTime(), QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
}
