#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "support/FakeOpener.h"
#include "support/ProcessState.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QFile>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace vostrand;

namespace {

class RecordingOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return opens;
    }
    QList<QUrl> opened;
    bool opens = true;
};

// org.freedesktop.FileManager1 on its own connection to the private session bus of the test run.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool fail = false;
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        if (fail) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show"));
            return;
        }
        shown.append(uris);
    }
};

// A grace no fake opener outlasts, however slow the machine: one that gives up is always seen to, and one that ends
// well ends the wait at once.
constexpr std::chrono::minutes failureSeenAlways{1};

bool sessionBusAvailable()
{
    return QDBusConnection::sessionBus().isConnected();
}

} // namespace

TEST(FileManagerReveal, ParentFolderOfTheFallback)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"/home/ann/a.txt", "/home/ann"}, {"/home/ann/dir/", "/home/ann"}, {"/etc", "/"}, {"/", "/"},
    };
    for (const auto& [path, parent] : cases)
        EXPECT_EQ(FileManagerReveal::parentFolder(path), parent) << path.toStdString();
}

TEST(FileManagerReveal, TellsTheUserWhenNothingCouldShowTheItem)
{
    RecordingOpener opener;
    FileManagerReveal reveal(opener, QDBusConnection(QStringLiteral("no-bus")));
    QSignalSpy failures(&reveal, &FileManagerReveal::revealFailed);

    reveal.reveal("/home/ann/report.pdf");
    EXPECT_EQ(failures.count(), 0) << "the folder opened instead";

    opener.opens = false;
    reveal.reveal("/home/ann/report.pdf");
    ASSERT_EQ(opener.opened.size(), 2);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.last().at(0).toString(),
              QStringLiteral("No file manager could be opened to show \u201creport.pdf\u201d. It is in /home/ann."));
}

TEST(FileManagerReveal, ShowsTheItemThroughFileManager1OrFallsBackToItsParent)
{
    if (!sessionBusAvailable())
        GTEST_SKIP() << "no session bus (scripts/test provides one)";
    QDBusConnection fmBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
    ASSERT_TRUE(fmBus.isConnected());
    FakeFileManager fake;

    RecordingOpener opener;
    FileManagerReveal reveal(opener);
    QSignalSpy done(&reveal, &FileManagerReveal::revealed);
    const QByteArray path("/srv/caf\xe9 <i>.txt");

    // Nobody owns the name yet.
    reveal.reveal(path);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_FALSE(done.last().at(1).toBool());
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened.last(), QUrl(QStringLiteral("file:///srv")));

    ASSERT_TRUE(fmBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                     QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fmBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    reveal.reveal(path);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_TRUE(done.last().at(1).toBool());
    ASSERT_EQ(fake.shown.size(), 1);
    EXPECT_EQ(fake.shown[0], QStringList {QStringLiteral("file:///srv/caf%E9%20%3Ci%3E.txt")});
    EXPECT_EQ(opener.opened.size(), 1);

    fake.fail = true;
    reveal.reveal(path);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_FALSE(done.last().at(1).toBool());
    EXPECT_EQ(opener.opened.size(), 2);

    reveal.reveal("relative/name");
    EXPECT_FALSE(done.wait(50));

    fmBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
}

TEST(FileManagerReveal, WithoutABusOpensTheParentAtOnce)
{
    RecordingOpener opener;
    FileManagerReveal reveal(opener, QDBusConnection(QStringLiteral("never-connected")));
    reveal.reveal("/var/log/syslog");
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0], QUrl(QStringLiteral("file:///var/log")));
}

// The desktop's opener is a program that may start and then give up ("no method available"), also after it has been
// at work for longer than the grace: that is said to the user exactly as an opener that cannot start at all. A desktop with no xdg-open but a web browser has no opener
// for a folder: the browser would show a bare listing with nothing selected, so it is not run and the user is told.
TEST(FileManagerReveal, TellsTheUserWhenTheOpenerStartsButFails)
{
    testsupport::TempTree tree;
    const QString expected = FileManagerReveal::failureMessage("/home/ann/report.pdf");
    tree.file("browsers/browser", "#!/bin/sh\nprintf '%s' \"$1\" >\"$(dirname \"$0\")/asked\"\n");
    tree.chmod("browsers/browser", 0755);
    QProcessEnvironment browserOnly;
    browserOnly.insert(QStringLiteral("PATH"), QString::fromStdString(tree.path("browsers")));
    browserOnly.insert(QStringLiteral("BROWSER"), QStringLiteral("browser"));
    const struct {
        const char* what;
        std::optional<ProcessUrlOpener::Command> command;
        bool late = false; // still running at the end of a short grace; gives up once the test releases it
    } rows[] = {
        {"an opener that exits 3",
         ProcessUrlOpener::Command{QString::fromStdString(testsupport::writeFakeOpener(tree, 3)), {}}},
        {"an opener that cannot start", ProcessUrlOpener::Command{QString::fromStdString(tree.path("no-such-opener")), {}}},
        {"no file manager, no xdg-open, a browser in BROWSER", ProcessUrlOpener::desktopCommand(browserOnly)},
        {"an opener that exits 3 after the grace",
         ProcessUrlOpener::Command{QString::fromStdString(testsupport::writeLateFailingOpener(tree, 3)), {}}, true},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(row.command.has_value()) << row.what;
        ProcessUrlOpener opener(row.command, DiagnosticLog::shared());
        opener.setGracePeriod(row.late ? std::chrono::milliseconds(0) : failureSeenAlways);
        opener.setFailureWindow(failureSeenAlways);
        FileManagerReveal reveal(opener, QDBusConnection(QStringLiteral("no-bus")));
        QSignalSpy failures(&reveal, &FileManagerReveal::revealFailed);
        reveal.reveal("/home/ann/report.pdf");
        if (row.late) {
            // At work when the grace is over: watched on, and nothing said yet.
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return testsupport::watchedByWaiter(tree.path("late-waiter")); }, 30000));
            EXPECT_EQ(failures.count(), 0);
            tree.file("late-release");
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return failures.count() > 0; }, 30000)) << row.what;
        EXPECT_EQ(failures.takeFirst().at(0).toString(), expected) << row.what;
    }
    EXPECT_EQ(testsupport::readFile(tree.path("asked")), "file:///home/ann");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tree.path("browsers/asked")))) << "the browser was given the folder";
}

TEST(ProcessUrlOpener, AnOpenerIsOpenedOnlyWhenItEndsWell)
{
    const QUrl page(QStringLiteral("https://vostrand.example/a%20b?c=d"));
    for (const int exitCode : {0, 3}) {
        // A folder each: the plain call's opener may still be writing its file when the next case reads its own.
        testsupport::TempTree tree;
        ProcessUrlOpener opener(QString::fromStdString(testsupport::writeFakeOpener(tree, exitCode)));
        opener.setGracePeriod(failureSeenAlways);
        std::optional<bool> opened;
        opener.open(page, [&](bool ok) { opened = ok; });
        ASSERT_TRUE(testsupport::waitUntil([&] { return opened.has_value(); }, 30000)) << exitCode;
        EXPECT_EQ(*opened, exitCode == 0);
        EXPECT_EQ(testsupport::readFile(tree.path("asked")), "https://vostrand.example/a%20b?c=d");
        // Started is all the plain call can tell.
        EXPECT_TRUE(opener.openUrl(page));
    }
    testsupport::TempTree tree;
    EXPECT_FALSE(ProcessUrlOpener(QString::fromStdString(tree.path("no-such-opener"))).openUrl(page));
    // Without a scheme a URL could pass for one of the opener's options: it never reaches the opener.
    ProcessUrlOpener opener(QString::fromStdString(testsupport::writeFakeOpener(tree, 0)));
    EXPECT_FALSE(opener.openUrl(QUrl(QStringLiteral("--help"))));
    std::optional<bool> opened;
    opener.open(QUrl(QStringLiteral("-x")), [&](bool ok) { opened = ok; });
    EXPECT_EQ(opened, false);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(tree.path("asked"))));
}

#include "FileManagerRevealTest.moc"
