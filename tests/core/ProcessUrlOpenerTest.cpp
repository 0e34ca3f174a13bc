// Where an opener's own output goes: to the application's log, a line at a time and scrubbed by the caller, never to
// our standard error; also what a browser the opener started prints later, and Qt's warnings while its desktop
// services open a URL. Fake opener programs in a temporary folder, a private log.
#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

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
    struct Case {
        const char* name;
        std::string script; // empty: Qt's desktop services (offscreen, they warn with the URL and give up)
        bool opened;
        QStringList logged;  // lines the log must hold
        QString late;        // a line that comes after the opener has ended
    };
    const QString scrubbed = QStringLiteral("https://vostrand.example/page?s=<gone>");
    const Case cases[] = {
        {"prints on both channels", "#!/bin/sh\necho \"out $1\"\necho \"err $1\" >&2\nexit 0\n", true,
         {"opener: out " + scrubbed, "opener: err " + scrubbed}, {}},
        {"starts a program that prints after the opener ended",
         "#!/bin/sh\n(sleep 0.2; echo \"late $1\") &\necho \"handed over\"\nexit 0\n", true, {"opener: handed over"},
         "opener: late " + scrubbed},
        {"Qt's desktop services", "", false,
         {"the desktop services: This plugin does not support QPlatformServices::openUrl() for '" + scrubbed + "'."},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        QString program;
        if (!c.script.empty()) {
            tree.file("opener", c.script);
            tree.chmod("opener", 0755);
            program = QString::fromStdString(tree.path("opener"));
        }
        ProcessUrlOpener opener(program, testLog());
        testing::internal::CaptureStderr();
        std::optional<bool> opened;
        opener.open(page, [&opened](const vostrand::UrlOpener::Outcome& outcome) { opened = outcome.opened; }, scrub);
        bool done = testsupport::waitUntil([&] { return opened.has_value(); }, 30000);
        if (done && !c.late.isEmpty())
            done = testsupport::waitUntil([&] { return messages().contains(c.late); }, 30000);
        const QString stderrText = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
        ASSERT_TRUE(done) << messages().join('\n').toStdString();

        EXPECT_EQ(*opened, c.opened);
        for (const QString& line : c.logged)
            EXPECT_TRUE(messages().contains(line)) << line.toStdString() << "\n" << messages().join('\n').toStdString();
        EXPECT_FALSE(messages().join('\n').contains(secret));
        EXPECT_FALSE(stderrText.contains(secret)) << stderrText.toStdString();
    }
}
