// Which program opens URLs, when it has opened one, and where its own output goes: to the application's log, a line
// at a time, scrubbed by the caller and of the URL and redacted, never to our standard error; also what a browser
// the opener started prints later, and that such a browser outlives the app. Fake opener programs and browsers in a
// temporary folder, a private log; the app's side in a process of its own where the app must end.
#include "Platform/LocalPath.h"
#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "support/FakeClock.h"
#include "support/ProcessState.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <csignal>
#include <unistd.h>

using vostrand::DiagnosticLog;
using vostrand::ProcessUrlOpener;

namespace {

// Created once and never destroyed: an opener's late output may reach it after its test.
DiagnosticLog& testLog()
{
    static QTemporaryDir* const folder = new QTemporaryDir;
    static testsupport::FakeClock* const clock = new testsupport::FakeClock;
    static DiagnosticLog* const log = new DiagnosticLog(folder->path(), *clock, DiagnosticLog::SystemLog::off);
    return *log;
}

QStringList messages()
{
    QStringList lines;
    for (const auto& entry : testLog().snapshot())
        lines << entry.msg;
    return lines;
}

} // namespace

TEST(ProcessUrlOpener, TheOpenersOutputGoesToTheLogScrubbedAndNotToStandardError)
{
    const QString secret = QStringLiteral("SeCrEt-of-the-page");
    const QUrl page(QStringLiteral("https://vostrand.example/page?s=") + secret);
    const auto scrub = [secret](const QString& line) {
        return QString(line).replace(secret, QStringLiteral("<gone>"));
    };
    // A machine whose only folder of programs holds `program`, the desktop's opener found on it as the app finds it.
    struct Case {
        const char* name;
        const char* program; // nullptr: none
        std::string script;
        const char* browserVariable; // BROWSER; nullptr: unset
        QUrl url;
        bool opened;
        QStringList logged;  // lines the log must hold
        QString late;        // a line that comes after the opener has ended
        QStringList never;   // what neither the log nor our standard error may hold
    };
    const QString scrubbed = QStringLiteral("https://vostrand.example/page?s=<gone>");
    // Sets `decoded` to the URL percent-decoded, and `path` to a file: URL's path, decoded as xdg-open and gio do.
    const std::string decodingScript = "#!/bin/bash\ndecoded=$(printf '%b' \"$(printf '%s' \"$1\" | sed 's/%/\\\\x/g')\")\n"
                                       "path=${decoded#file://}\n";
    const QUrl meeting = QUrl::fromLocalFile(QStringLiteral("/home/alice/Meeting: Bob Smith"));
    const QUrl brokenName = QUrl::fromLocalFile(QStringLiteral("/home/alice/Private\nLetters"));
    const QUrl carriageReturn = QUrl::fromLocalFile(QStringLiteral("/home/alice/Bob\r\nSmith"));
    const Case cases[] = {
        {"prints on both channels", "xdg-open", "#!/bin/sh\necho \"out $1\"\necho \"err $1\" >&2\nexit 0\n",
         nullptr, page, true, {"xdg-open: out " + scrubbed, "xdg-open: err " + scrubbed}, {}, {secret}},
        {"starts a program that prints after the opener ended", "xdg-open",
         "#!/bin/sh\n(sleep 0.2; echo \"late $1\") &\necho \"handed over\"\nexit 0\n", nullptr, page, true,
         {"xdg-open: handed over"}, "xdg-open: late " + scrubbed, {secret}},
        // Show in File Manager's folder, which no program takes.
        {"gives up on a folder as xdg-open does", "xdg-open",
         "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", nullptr,
         QUrl::fromLocalFile(QStringLiteral("/home/alice/Private Letters/to Bob")), false,
         {"xdg-open: xdg-open: no method available for opening 'file://<redacted-path>'"}, {},
         {"alice", "Private", "Letters", "Bob"}},
        // No xdg-open: the first browser of BROWSER that exists, its output through the same pipe.
        {"a browser that prints its arguments", "browser",
         "#!/bin/sh\necho \"got $*\"\necho \"got $*\" >&2\nexit 0\n", "no-such-browser:browser --new-window %s", page,
         true, {"browser: got --new-window " + scrubbed}, {}, {secret}},
        {"neither xdg-open nor a browser", nullptr, {}, nullptr, page, false, {}, {}, {secret}},
        // Every spelling of what the opener was handed goes before the log's own rules see the line, which stop at a
        // blank, a colon or a folder they do not know.
        {"xdg-open names a missing file by its path", "xdg-open",
         decodingScript + "echo \"xdg-open: file '$path' does not exist\" >&2\nexit 2\n", nullptr,
         QUrl::fromLocalFile(QStringLiteral("/home/alice/Private Letters")), false,
         {"xdg-open: xdg-open: file '<redacted-path>' does not exist"}, {}, {"alice", "Private", "Letters"}},
        {"gio names it in curly quotes, a colon in its name", "xdg-open",
         decodingScript
             + "echo \"gio: Error when getting information for file \u201c$path\u201d: No such file or directory\" >&2\n"
               "exit 4\n",
         nullptr, meeting, false,
         {"xdg-open: gio: Error when getting information for file \u201c<redacted-path>\u201d: No such file or directory"},
         {}, {"alice", "Meeting", "Bob", "Smith"}},
        {"the URL as it was handed over, a colon in a name", "xdg-open",
         "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", nullptr, meeting, false,
         {"xdg-open: xdg-open: no method available for opening 'file://<redacted-path>'"}, {},
         {"alice", "Meeting", "Bob", "Smith"}},
        {"the URL decoded", "xdg-open", decodingScript + "echo \"opening $decoded\"\nexit 0\n", nullptr, meeting, true,
         {"xdg-open: opening file://<redacted-path>"}, {}, {"alice", "Meeting", "Bob", "Smith"}},
        {"a home in a folder the log does not know", "xdg-open", decodingScript + "echo \"cannot open $path\"\nexit 0\n",
         nullptr, QUrl::fromLocalFile(QStringLiteral("/homes/alice/Private")), true,
         {"xdg-open: cannot open <redacted-path>"}, {}, {"alice", "Private"}},
        {"a network share of the desktop", "xdg-open", decodingScript + "echo \"opening $1 ($path)\"\nexit 0\n", nullptr,
         QUrl::fromLocalFile(QStringLiteral("/run/user/1000/gvfs/smb-share:server=nas,share=alice/Private")), true,
         {"xdg-open: opening file://<redacted-path> (<redacted-path>)"}, {}, {"nas", "alice", "Private"}},
        // The name's line break cuts the program's line in two; the URL is taken out across it.
        {"a folder name holding a line break", "xdg-open",
         decodingScript + "echo \"xdg-open: folder '$path' is gone\" >&2\nexit 2\n", nullptr, brokenName, false,
         {"xdg-open: xdg-open: folder '<redacted-path>' is gone"}, {}, {"alice", "Private", "Letters"}},
        {"a folder name holding a line break, printed a line at a time", "xdg-open",
         decodingScript
             + "nl=$(printf '\\n_'); nl=${nl%_}\n"
               "printf \"file '%s\\n\" \"${path%%\"$nl\"*}\"\nsleep 0.3\n"
               "printf \"%s' does not exist\\n\" \"${path#*\"$nl\"}\"\nexit 2\n",
         nullptr, brokenName, false, {"xdg-open: file '<redacted-path>' does not exist"}, {},
         {"alice", "Private", "Letters"}},
        // Line ends as a program may print them: the name is taken out of the text as printed, and only then is the
        // text cut into lines.
        {"a folder name holding a carriage return and a line break", "xdg-open",
         decodingScript + "echo \"xdg-open: folder '$path' is gone\" >&2\nexit 2\n", nullptr, carriageReturn, false,
         {"xdg-open: xdg-open: folder '<redacted-path>' is gone"}, {}, {"alice", "Bob", "Smith"}},
        {"lines ended by \\r\\n, a line break in the name", "xdg-open",
         decodingScript + "printf \"folder '%s' is gone\\r\\nsecond line\\r\\n\" \"$path\"\nexit 2\n", nullptr, brokenName,
         false, {"xdg-open: folder '<redacted-path>' is gone", "xdg-open: second line"}, {},
         {"alice", "Private", "Letters", "\r"}},
        {"lines ended by a lone \\r", "xdg-open",
         decodingScript + "printf \"starting\\rfolder '%s' is gone\\r\" \"$path\"\nexit 2\n", nullptr, meeting, false,
         {"xdg-open: starting", "xdg-open: folder '<redacted-path>' is gone"}, {}, {"alice", "Meeting", "\r"}},
        {"a web page decoded", "xdg-open", decodingScript + "echo \"opening $decoded\"\nexit 0\n", nullptr,
         QUrl(QStringLiteral("https://vostrand.example/help/Caf%C3%A9?for=M%C3%BCller")), true,
         {"xdg-open: opening https://vostrand.example/<redacted>"}, {}, {"Caf", "ller", "help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.dir("bin");
        if (c.program) {
            tree.file(std::string("bin/") + c.program, c.script);
            tree.chmod(std::string("bin/") + c.program, 0755);
        }
        QProcessEnvironment machine;
        machine.insert(QStringLiteral("PATH"), QString::fromStdString(tree.path("bin")));
        if (c.browserVariable)
            machine.insert(QStringLiteral("BROWSER"), QString::fromUtf8(c.browserVariable));
        ProcessUrlOpener opener(ProcessUrlOpener::desktopCommand(machine), testLog());
        // None of these programs stays; a failure is seen however slow the machine.
        opener.setGracePeriod(std::chrono::minutes(1));
        testing::internal::CaptureStderr();
        std::optional<bool> opened;
        opener.open(c.url, [&opened](const vostrand::UrlOpener::Outcome& outcome) { opened = outcome.opened; }, scrub);
        bool done = testsupport::waitUntil([&] { return opened.has_value(); }, 30000);
        if (done && !c.late.isEmpty())
            done = testsupport::waitUntil([&] { return messages().contains(c.late); }, 30000);
        const QString stderrText = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
        ASSERT_TRUE(done) << messages().join('\n').toStdString();

        EXPECT_EQ(*opened, c.opened);
        for (const QString& line : c.logged)
            EXPECT_TRUE(messages().contains(line)) << line.toStdString() << "\n" << messages().join('\n').toStdString();
        for (const QString& text : c.never) {
            EXPECT_FALSE(messages().join('\n').contains(text)) << text.toStdString();
            EXPECT_FALSE(stderrText.contains(text)) << stderrText.toStdString();
        }
    }
}

// Which program opens URLs on a machine and what it is given: xdg-open where it exists, else the first browser that
// exists of BROWSER's list, x-www-browser and sensible-browser. The URL is one argument, or stands in one for "%s";
// no shell ever reads it.
TEST(ProcessUrlOpener, TheDesktopsOpenerIsXdgOpenElseTheFirstBrowserThatExists)
{
    testsupport::TempTree tree;
    for (const char* program : {"xdg-open", "browser", "x-www-browser", "sensible-browser"}) {
        tree.file(std::string("all/") + program, "#!/bin/sh\n");
        tree.chmod(std::string("all/") + program, 0755);
        if (std::string(program) != "xdg-open") {
            tree.file(std::string("browsers/") + program, "#!/bin/sh\n");
            tree.chmod(std::string("browsers/") + program, 0755);
        }
    }
    tree.file("sensible/sensible-browser", "#!/bin/sh\n");
    tree.chmod("sensible/sensible-browser", 0755);
    tree.file("browsers/not-executable", "#!/bin/sh\n");
    tree.dir("empty");
    const auto folder = [&](const char* name) { return QString::fromStdString(tree.path(name)); };
    const QString absoluteBrowser = folder("browsers") + "/browser";
    // Characters a shell would act on: the URL keeps them, as one argument.
    const QUrl url(QStringLiteral("https://vostrand.example/a b'c;$(x)`y`?q=\"1\"&r=2"));
    const QString encoded = QString::fromLatin1(url.toEncoded());
    struct Case {
        const char* name;
        QString path; // empty: no PATH at all
        QString browserVariable; // empty: unset
        QString program; // in the PATH folder, or a path; empty: none
        QStringList arguments;
    };
    const Case cases[] = {
        {"xdg-open first", folder("all"), "browser", "xdg-open", {encoded}},
        {"the first of BROWSER that exists, with its words and the URL for %s", folder("browsers"),
         "no-such-browser:not-executable:browser --new-window %s:x-www-browser", "browser", {"--new-window", encoded}},
        {"%s inside a word, %% for a percent sign, quoted words", folder("browsers"),
         "browser \"--profile=My Profile\" --app=%s --zoom=90%%", "browser",
         {"--profile=My Profile", "--app=" + encoded, "--zoom=90%"}},
        {"a browser named by its path", folder("empty"), absoluteBrowser, absoluteBrowser, {encoded}},
        {"x-www-browser without BROWSER", folder("browsers"), {}, "x-www-browser", {encoded}},
        {"sensible-browser last", folder("sensible"), "no-such-browser", "sensible-browser", {encoded}},
        {"none of them", folder("empty"), "no-such-browser", {}, {}},
        {"no PATH: nothing is looked up on ours", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment machine;
        if (!c.path.isEmpty())
            machine.insert(QStringLiteral("PATH"), c.path);
        if (!c.browserVariable.isEmpty())
            machine.insert(QStringLiteral("BROWSER"), c.browserVariable);
        const std::optional<ProcessUrlOpener::Command> command = ProcessUrlOpener::desktopCommand(machine);
        if (c.program.isEmpty()) {
            EXPECT_FALSE(command.has_value()) << command->program.toStdString();
            continue;
        }
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->program, c.program.startsWith('/') ? c.program : c.path + '/' + c.program);
        EXPECT_EQ(ProcessUrlOpener::argumentsFor(*command, url), c.arguments);
        EXPECT_EQ(command->kind, c.program == "xdg-open" ? ProcessUrlOpener::Command::Kind::desktopOpener
                                                         : ProcessUrlOpener::Command::Kind::webBrowser);
    }
}

// A program started for the user is the user's: when the app object goes (a quit), the browser it started keeps
// running, and the pipe its output went to closing does not end it at its next line either. What it printed while
// the app ran reached the log. The app's side runs in a probe process that ends as the app does.
TEST(ProcessUrlOpener, AProgramTheAppStartedOutlivesTheApp)
{
    struct Case {
        const char* name;
        std::string opener; // a program run in the browser's place, which runs the browser; empty: the browser itself
    };
    const Case cases[] = {
        {"the browser stays in the foreground, then the app object goes", {}},
        // As xdg-open does in its generic mode: it waits for the browser, which inherits its output.
        {"the opener waits for the browser it started, then the app object goes",
         "#!/bin/sh\n\"$(dirname \"$0\")/browser\" \"$1\"\nexit $?\n"},
    };
    const QUrl page(QStringLiteral("https://vostrand.example/authorize?state=SeCrEt-of-the-page"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.file("bin/browser", testsupport::readFile(FOREGROUND_BROWSER));
        tree.chmod("bin/browser", 0755);
        const char* program = "bin/browser";
        if (!c.opener.empty()) {
            tree.file("bin/opener", c.opener);
            tree.chmod("bin/opener", 0755);
            program = "bin/opener";
        }
        tree.dir("log");
        const auto at = [&tree](const char* name) { return QString::fromStdString(tree.path(name)); };

        QProcess app;
        app.start(QStringLiteral(URL_OPENER_PROBE), {at("log"), page.toString(QUrl::FullyEncoded), at(program)});
        QByteArray said;
        const auto saidLine = [&](const QByteArray& start) {
            said += app.readAllStandardOutput();
            const QList<QByteArray> lines = said.split('\n');
            return std::any_of(lines.begin(), lines.end(), [&](const QByteArray& line) { return line.startsWith(start); });
        };
        ASSERT_TRUE(app.waitForStarted(30000));
        // It opened: the browser started and has not failed, though it runs on.
        EXPECT_TRUE(testsupport::waitUntil([&] { return saidLine("opened: ") || saidLine("failed: "); }, 30000));
        EXPECT_TRUE(saidLine("opened: ")) << said.toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(at("bin/pid")); }, 30000));
        const pid_t browser = std::stoi(testsupport::readFile(tree.path("bin/pid")));

        // The app ends: its application object goes, and with it whatever it kept of the opening.
        app.write("quit\n");
        ASSERT_TRUE(testsupport::waitUntil([&] { return app.state() == QProcess::NotRunning; }, 30000));
        said += app.readAllStandardOutput();
        const QString appStderr = QString::fromLocal8Bit(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_FALSE(appStderr.contains(QStringLiteral("QProcess"))) << appStderr.toStdString();
        // What it printed while the app ran is in the log, without the page.
        const QByteArray name = c.opener.empty() ? "browser" : "opener";
        EXPECT_TRUE(saidLine("log: " + name + ": opening https://vostrand.example/")) << said.toStdString();
        EXPECT_FALSE(said.contains("SeCrEt")) << said.toStdString();

        EXPECT_TRUE(testsupport::running(browser)) << "the browser ended with the app";
        // Its next line goes to a pipe nobody reads any more.
        tree.file("bin/print");
        EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(at("bin/printed")); }, 30000))
            << "the browser did not live through a line printed after the app had gone";
        EXPECT_TRUE(testsupport::running(browser));

        tree.file("bin/release");
        if (testsupport::running(browser)) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(at("bin/ended")); }, 30000));
        }
    }
}

// When an opening counts as done: the program started and did not fail within the grace. One that fails within it
// has not opened the URL; one still running at its end has, until it fails after all: an end with a failure within
// the failure window is a second answer (not opened), an end with status 0 none, and so is any end after the
// window, by when no process of ours waits for it any more (nor is anything logged of it). A web browser is never
// given a folder (that is for a file manager) but is given other links.
TEST(ProcessUrlOpener, OpenedWhenTheProgramStartedAndDidNotFailWithinTheGrace)
{
    using Kind = ProcessUrlOpener::Command::Kind;
    using namespace std::chrono_literals;
    const QUrl page(QStringLiteral("https://vostrand.example/help"));
    const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/home/ann"));
    // Notes what it was asked, then does what the case says.
    const std::string notes = "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$(dirname \"$0\")/asked\"\n";
    struct Case {
        const char* name;
        std::string script; // empty: no such program
        Kind kind;
        QUrl url;
        std::chrono::milliseconds grace; // long where a failure must be seen, however slow the machine
        bool opened;
        QString how;
        bool ran;
        bool endsWhenReleased = false; // stays until "release" appears, then ends after a last line
        QString late = {};             // the second answer's `how` (not opened); empty: none
        mode_t mode = 0755;
        // How long a failure after the grace still counts; long where it must be seen, however slow the machine.
        std::chrono::milliseconds window = 10min;
        bool outlivesTheWindow = false; // released only once the window has passed and our waiter has gone
    };
    const std::string staysUntilReleased =
        notes + "dir=$(dirname \"$0\")\necho $PPID >\"$dir/waiter.tmp\" && mv \"$dir/waiter.tmp\" \"$dir/waiter\"\n"
                "while [ -d \"$dir\" ] && [ ! -e \"$dir/release\" ]; do sleep 0.05; done\necho leaving\n";
    const Case cases[] = {
        {"ends well at once", notes + "exit 0\n", Kind::desktopOpener, page, 60s, true, "opener exited with status 0",
         true},
        {"gives up at once", notes + "exit 3\n", Kind::desktopOpener, page, 60s, false, "opener exited with status 3",
         true},
        {"is killed at once", notes + "kill -KILL $$\n", Kind::desktopOpener, page, 60s, false,
         "opener crashed (signal 9)", true},
        {"cannot be found", {}, Kind::desktopOpener, page, 60s, false,
         "opener could not be started: No such file or directory", false},
        {"may not be run", notes + "exit 0\n", Kind::desktopOpener, page, 60s, false,
         "opener could not be started: Permission denied", false, false, {}, 0644},
        {"stays in the foreground and ends badly after it opened", staysUntilReleased + "exit 1\n", Kind::webBrowser,
         page, 0ms, true, "opener started and is running", true, true, "opener exited with status 1 after it had started"},
        {"is still probing at the grace's end, then gives up", staysUntilReleased + "exit 3\n", Kind::desktopOpener,
         page, 0ms, true, "opener started and is running", true, true, "opener exited with status 3 after it had started"},
        {"is killed after the grace", staysUntilReleased + "kill -KILL $$\n", Kind::desktopOpener, page, 0ms, true,
         "opener started and is running", true, true, "opener crashed (signal 9) after it had started"},
        {"ends well after the grace", staysUntilReleased + "exit 0\n", Kind::desktopOpener, page, 0ms, true,
         "opener started and is running", true, true},
        {"ends badly after the failure window", staysUntilReleased + "touch \"$dir/ended\"\nexit 1\n",
         Kind::webBrowser, page, 0ms, true, "opener started and is running", true, true, {}, 0755, 300ms, true},
        {"is killed after the failure window", staysUntilReleased + "touch \"$dir/ended\"\nkill -KILL $$\n",
         Kind::desktopOpener, page, 0ms, true, "opener started and is running", true, true, {}, 0755, 300ms, true},
        {"a web browser is given a web page", notes + "exit 0\n", Kind::webBrowser, page, 60s, true,
         "opener exited with status 0", true},
        {"a web browser is not given a folder", notes + "exit 0\n", Kind::webBrowser, folder, 60s, false,
         "opener is a web browser, which is given no local file or folder", false},
        {"a web browser is given a mail link", notes + "exit 0\n", Kind::webBrowser,
         QUrl(QStringLiteral("mailto:support@vostrand.example?subject=Bug")), 60s, true, "opener exited with status 0",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        if (!c.script.empty()) {
            tree.file("opener", c.script);
            tree.chmod("opener", c.mode);
        }
        ProcessUrlOpener opener(ProcessUrlOpener::Command{QString::fromStdString(tree.path("opener")), {}, c.kind},
                                testLog());
        opener.setGracePeriod(c.grace);
        opener.setFailureWindow(c.window);
        const qsizetype logged = messages().size();
        QList<vostrand::UrlOpener::Outcome> outcomes;
        opener.open(c.url, [&outcomes](const vostrand::UrlOpener::Outcome& outcome) { outcomes << outcome; }, {});
        ASSERT_TRUE(testsupport::waitUntil([&] { return !outcomes.isEmpty(); }, 30000));
        EXPECT_EQ(outcomes[0].opened, c.opened);
        EXPECT_EQ(outcomes[0].how, c.how);
        if (c.endsWhenReleased) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(QString::fromStdString(tree.path("waiter"))); },
                                               30000));
            const pid_t waiter = std::stoi(testsupport::readFile(tree.path("waiter")));
            EXPECT_EQ(outcomes.size(), 1);
            if (c.outlivesTheWindow) {
                // The program runs on, watched by nothing of ours; its end then reaches no one.
                ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000))
                    << "our waiter still waits for the program";
                tree.file("release");
                const QString ended = QString::fromStdString(tree.path("ended"));
                ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(ended); }, 30000));
                EXPECT_FALSE(messages().mid(logged).join(u'\n').contains(QLatin1String("Could not open")));
            } else {
                tree.file("release");
                ASSERT_TRUE(testsupport::waitUntil([&] { return messages().contains("opener: leaving"); }, 30000));
                // Reaped only once it has told how the program ended, and that has been answered.
                ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000));
            }
        }
        ASSERT_EQ(outcomes.size(), c.late.isEmpty() ? 1 : 2);
        if (!c.late.isEmpty()) {
            EXPECT_FALSE(outcomes[1].opened);
            EXPECT_EQ(outcomes[1].how, c.late);
        }
        EXPECT_EQ(QFile::exists(QString::fromStdString(tree.path("asked"))), c.ran);
    }
}

// The spellings of a URL that the opener takes out of what its program prints, beyond those the programs print in
// the table above: the root folder alone cuts no slashes, a URL without a host keeps its scheme, a name that is not
// UTF-8 goes as the program prints it.
TEST(ProcessUrlOpener, TakesEverySpellingOfTheUrlOutOfALine)
{
    const struct {
        const char* name;
        QUrl url;
        QString line;
        QString expected;
    } cases[] = {
        {"the root folder", QUrl::fromLocalFile(QStringLiteral("/")), "opening file:/// in /usr/bin/xdg-open",
         "opening file://<redacted-path> in /usr/bin/xdg-open"},
        {"no host", QUrl(QStringLiteral("mailto:ann@example.org?subject=Bug%20report")),
         "opening mailto:ann@example.org?subject=Bug report", "opening mailto:<redacted>"},
        {"a port", QUrl(QStringLiteral("https://example.org:8443/a%20b")), "GET https://example.org:8443/a b failed",
         "GET https://example.org:8443/<redacted> failed"},
        {"a name that is not UTF-8", vostrand::LocalPath::urlFromBytes("/srv/caf\xe9"),
         QString::fromLocal8Bit("no such file: /srv/caf\xe9"), "no such file: <redacted-path>"},
        {"the encoded path alone", QUrl::fromLocalFile(QStringLiteral("/srv/Private Letters")),
         "stat /srv/Private%20Letters: no such file", "stat <redacted-path>: no such file"},
        {"a name holding a line break", QUrl::fromLocalFile(QStringLiteral("/srv/Private\nLetters")),
         "file '/srv/Private\nLetters' does not exist\nfile:///srv/Private%0ALetters gone",
         "file '<redacted-path>' does not exist\nfile://<redacted-path> gone"},
        // At each place the longest spelling that stands there.
        {"the longest spelling at each place", QUrl::fromLocalFile(QStringLiteral("/srv/a")),
         "/srv/a file:///srv/a /srv/a/b", "<redacted-path> file://<redacted-path> <redacted-path>/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessUrlOpener::withoutUrl(c.line, c.url).toStdString(), c.expected.toStdString()) << c.name;
}

// A failure after the grace reaches the callers that ask only whether it failed: openOrReport's `failed` runs once,
// late, and never for a late end with status 0; openUrl has nobody to tell. Either way the app's own log says what
// could not be opened (a page's scheme and host, "a folder"), never the URL itself.
TEST(ProcessUrlOpener, AFailureAfterTheGraceIsReportedAndLoggedWithoutTheUrl)
{
    using namespace std::chrono_literals;
    // Notes its parent (the waiter), stays until "release" appears, then ends as its first arguments say.
    const std::string script = R"sh(#!/bin/sh
dir=$(dirname "$0")
echo $PPID >"$dir/waiter.tmp" && mv "$dir/waiter.tmp" "$dir/waiter"
while [ -d "$dir" ] && [ ! -e "$dir/release" ]; do sleep 0.05; done
case $1 in
  exit) exit "$2" ;;
  kill) kill -"$2" $$ ;;
esac
)sh";
    testsupport::TempTree folders;
    folders.dir("Private Letters");
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(folders.path("Private Letters")));
    const QUrl page(QStringLiteral("https://vostrand.example/help/Private-Page?topic=Letters"));
    const struct {
        const char* name;
        QStringList arguments;
        bool openUrl; // through openUrl, else openOrReport
        QUrl url;
        QString logged; // the app's own line; empty: none
    } cases[] = {
        {"gives up after the grace", {"exit", "3"}, false, page,
         "Could not open https://vostrand.example/<redacted>: opener exited with status 3 after it had started"},
        {"is killed after the grace", {"kill", "TERM"}, false, page,
         "Could not open https://vostrand.example/<redacted>: opener crashed (signal 15) after it had started"},
        {"ends well after the grace", {"exit", "0"}, false, page, {}},
        {"a folder through openUrl, given up on after the grace", {"exit", "4"}, true, folder,
         "Could not open a folder: opener exited with status 4 after it had started"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.file("opener", script);
        tree.chmod("opener", 0755);
        ProcessUrlOpener opener(ProcessUrlOpener::Command{QString::fromStdString(tree.path("opener")), c.arguments},
                                testLog());
        opener.setGracePeriod(0ms);
        opener.setFailureWindow(10min); // a late failure is seen however slow the machine
        const qsizetype before = messages().size();
        int failed = 0;
        if (c.openUrl)
            EXPECT_TRUE(opener.openUrl(c.url));
        else
            opener.openOrReport(c.url, [&failed] { ++failed; });
        // Running at the grace's end: opened, so far.
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::watchedByWaiter(tree.path("waiter")); }, 30000));
        const pid_t waiter = std::stoi(testsupport::readFile(tree.path("waiter")));
        EXPECT_EQ(failed, 0);

        tree.file("release");
        // The waiter is reaped only after its record of the end has been read and answered.
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000));
        EXPECT_EQ(failed, c.logged.isEmpty() || c.openUrl ? 0 : 1);
        const QStringList logged = messages().mid(before);
        EXPECT_EQ(logged.join(u'\n').toStdString(), c.logged.toStdString());
        for (const char* secret : {"Private", "Letters", "help"})
            EXPECT_FALSE(logged.join(u'\n').contains(QLatin1String(secret))) << secret;
    }
}

// A program that prints on and on (a chatty browser): once the lines the log takes are in, the rest is drained
// unread, neither decoded nor handed to the scrub, and the program can print to its end.
TEST(ProcessUrlOpener, OutputBeyondTheLoggedLinesIsDrainedUnread)
{
    testsupport::TempTree tree;
    tree.file("opener", "#!/bin/sh\nyes 'a line of output' | head -n 200000\necho 'the last line'\n"
                        "echo done >\"$(dirname \"$0\")/printed\"\n");
    tree.chmod("opener", 0755);
    ProcessUrlOpener opener(QString::fromStdString(tree.path("opener")), testLog());
    opener.setGracePeriod(std::chrono::minutes(1));
    const qsizetype before = messages().size();
    int scrubbed = 0;
    std::optional<bool> opened;
    opener.open(
        QUrl(QStringLiteral("https://vostrand.example/")),
        [&opened](const vostrand::UrlOpener::Outcome& outcome) { opened = outcome.opened; },
        [&scrubbed](const QString& line) {
            ++scrubbed;
            return line;
        });
    // It ends only once all it printed has been read: far more than a pipe holds.
    ASSERT_TRUE(testsupport::waitUntil([&] { return opened.has_value(); }, 60000));
    EXPECT_TRUE(*opened);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(tree.path("printed"))));

    QStringList expected;
    for (int i = 0; i < ProcessUrlOpener::maxLoggedLines; ++i)
        expected << QStringLiteral("opener: a line of output");
    expected << QStringLiteral("opener: (further output not logged)");
    EXPECT_EQ(messages().mid(before), expected);
    // The lines up to the cap, and at most one chunk's worth of what it holds back; never the rest.
    EXPECT_LT(scrubbed, 1000);
}
