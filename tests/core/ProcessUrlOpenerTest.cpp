// Which program opens URLs, and where its own output goes: to the application's log, a line at a time, scrubbed by
// the caller and redacted, never to our standard error; also what a browser the opener started prints later. Fake
// opener programs and browsers in a temporary folder, a private log.
#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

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
    }
}
