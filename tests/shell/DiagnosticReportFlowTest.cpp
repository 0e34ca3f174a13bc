/*
 * Drives the diagnostic report flow over a scripted HTTP transport and checks what comes out: the
 * busy flag, the short code, the error text, the log lines and the clipboard. The fixture joins
 * transport, uploader and flow; a test queues the server's answer it needs, sends, and waits for
 * the flow's finished signal before it looks at the state. The last test hands the same flow to
 * the two QML sheets and checks what they display.
 */
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"
#include "Vostrand/diagnostics/DiagnosticUploader.h"
#include "support/QmlGrab.h"
#include "support/ScriptedHttpTransport.h"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

// Names the statically linked QML plugin so that the linker keeps it; the inline QML below imports
// Vostrand.Shell.Settings from it.
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_Shell_UpdatesPlugin)

using namespace vostrand;
using testsupport::ScriptedHttpTransport;

namespace {

// Keeps every copied text in order, so comparing the whole list also catches a second copy.
struct RecordingClipboard final : Clipboard {
    QStringList texts;
    void copyText(const QString& text) override { texts << text; }
};

// The flow is built from the uploader and the clipboard, and its callback appends to logLines, so
// it is declared after them and destroyed first.
struct ReportFlowFixture : ::testing::Test {
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    DiagnosticUploader uploader{{transport, QUrl(QStringLiteral("https://id.example/diagnostics")),
                                 [] { return DiagnosticReport::Sources{}; }, {}, {}}};
    RecordingClipboard clipboard;
    QStringList logLines;
    DiagnosticReportFlow flow{uploader, clipboard,
                              [this](const QString& level, const QString& message) { logLines << level + u' ' + message; }};

    ReportFlowFixture()
    {
        // With a token source the uploader counts as signed in; the test that clears it gets the
        // sign-in message instead.
        uploader.setSessionTokenSource([] { return QStringLiteral("tas_x"); });
        flow.setSettingsPresented(true);
    }

    // QSignalSpy::wait() counts only signals that arrive while it runs, so the flow has to finish
    // from the event loop and not inside sendDiagnosticReport(). A failed ASSERT leaves only this
    // helper; the calling test goes on.
    void sendAndWait()
    {
        QSignalSpy finished(&flow, &DiagnosticReportFlow::sendFinished);
        flow.sendDiagnosticReport();
        ASSERT_TRUE(finished.wait(5000));
    }
};

} // namespace

TEST_F(ReportFlowFixture, TwoQuickClicksSendOnceAndBusyFallsInALaterTurn)
{
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"C0DE"})"));
    QSignalSpy busy(&flow, &DiagnosticReportFlow::isSendingDiagnosticChanged);
    QSignalSpy codeShown(&flow, &DiagnosticReportFlow::diagnosticSuccessCodeChanged);
    bool busyWhenCodeShown = false;
    // Runs inside the emit, so it samples the busy flag at the very moment the code appears: the
    // flag has to be still up then and down once the send has finished.
    QObject::connect(&flow, &DiagnosticReportFlow::diagnosticSuccessCodeChanged,
                     [&] { busyWhenCodeShown = flow.isSendingDiagnostic(); });
    flow.sendDiagnosticReport();
    sendAndWait(); // the second click lands while the first runs: ignored
    EXPECT_EQ(transport->requests().size(), 1);
    EXPECT_TRUE(busyWhenCodeShown);
    EXPECT_FALSE(flow.isSendingDiagnostic());
    // One change to busy and one back; the ignored click adds none.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(flow.diagnosticSuccessCode(), "C0DE");
    EXPECT_EQ(logLines, QStringList{"info Diagnostic report sent: C0DE"});
}

TEST_F(ReportFlowFixture, CopyPutsExactlyTheCodeOnTheClipboardUntilDismissed)
{
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"ZX-9"})"));
    sendAndWait();
    flow.copyCode();
    EXPECT_EQ(clipboard.texts, QStringList{"ZX-9"});
    EXPECT_TRUE(flow.didCopyDiagnosticCode());
    // Dismissing resets three things together: the sheet, the copied mark and the code.
    flow.dismissSuccess();
    EXPECT_FALSE(flow.isSuccessPresented());
    EXPECT_FALSE(flow.didCopyDiagnosticCode());
    EXPECT_EQ(flow.diagnosticSuccessCode(), "");
}

TEST_F(ReportFlowFixture, FailuresShowTheirTextAndTryAgainSendsAnew)
{
    // The text shown is the message from the response body, not the status 500.
    transport->enqueue(ScriptedHttpTransport::json(500, R"({"message":"Storage is full"})"));
    sendAndWait();
    EXPECT_TRUE(flow.isErrorPresented());
    EXPECT_EQ(flow.diagnosticErrorMessage(), "Storage is full");
    EXPECT_EQ(logLines, QStringList{"warn Diagnostic report failed: Storage is full"});

    transport->enqueue(platform::TransportError::ofTransport(platform::TransportError::timedOut));
    // The retry starts through tryAgain(), so sendAndWait() does not fit; the spy still has to
    // exist before the call.
    QSignalSpy finished(&flow, &DiagnosticReportFlow::sendFinished);
    flow.tryAgain();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(flow.diagnosticErrorMessage(), "The request timed out.");
    flow.dismissError();
    EXPECT_FALSE(flow.isErrorPresented());
    // The message falls back to a general sentence after dismissal, not to an empty text.
    EXPECT_EQ(flow.diagnosticErrorMessage(), "Something went wrong. Please try again.");
}

TEST_F(ReportFlowFixture, ASendThatEndsWhileTheWindowIsClosedOnlyLogs)
{
    // No answer is queued: without a token source the send fails with the sign-in message.
    uploader.setSessionTokenSource({});
    flow.setSettingsPresented(false);
    sendAndWait();
    EXPECT_FALSE(flow.isErrorPresented());
    EXPECT_EQ(logLines, QStringList{"warn Diagnostic report failed: Sign in to Vostrand before sending a report."});
    // Opening the window again does not bring the missed failure back.
    flow.setSettingsPresented(true);
    EXPECT_FALSE(flow.isErrorPresented());
}

TEST_F(ReportFlowFixture, SheetsShowTheFlowsStateAsPlainText)
{
    Theme theme;
    theme.setDark(true);
    // Rich text would swallow these tags and show K7-Q2 in bold, so the label and the clipboard
    // must both keep them as characters.
    transport->enqueue(ScriptedHttpTransport::json(201, R"({"short_code":"<b>K7-Q2</b>"})"));
    sendAndWait();

    testsupport::QmlGrab grab;
    // Both required properties have to be in the map, or QML refuses to create the root.
    ASSERT_TRUE(grab.loadInline(R"(
        import QtQuick
        import Vostrand.Core
        import Vostrand.Shell.Settings
        Rectangle {
            required property DiagnosticReportFlow flow
            required property Theme theme
            color: theme.vostrandBg
            DiagnosticSuccessSheet { flow: parent.flow; theme: parent.theme }
            DiagnosticErrorSheet { flow: parent.flow; theme: parent.theme }
        })",
                                QVariantMap{{"flow", QVariant::fromValue(&flow)}, {"theme", QVariant::fromValue(&theme)}},
                                {540, 600}))
        << grab.error().toStdString();
    const QImage shot = grab.grab();
    // For a person to look at: into VOSTRAND_SHOT_DIR when set, else into a folder that goes with the test.
    const QTemporaryDir scratch;
    const QString shots = qEnvironmentVariable("VOSTRAND_SHOT_DIR", scratch.path());
    EXPECT_TRUE(shot.save(shots + QStringLiteral("/diagnostic-success-sheet.png")));

    QObject* sheet = grab.root()->findChild<QObject*>(QStringLiteral("diagnosticSuccessSheet"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_FALSE(grab.root()->findChild<QObject*>(QStringLiteral("diagnosticErrorSheet"))->property("visible").toBool());
    auto* content = sheet->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(content);
    auto* code = content->findChild<QQuickItem*>(QStringLiteral("diagnosticCode"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->property("text").toString(), "<b>K7-Q2</b>");
    EXPECT_EQ(code->property("textFormat").toInt(), 0); // plain text
    auto* copy = content->findChild<QQuickItem*>(QStringLiteral("copyCodeButton"));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->property("text").toString(), "Copy code");
    // Emits the signal directly, without a pointer event, so the new label can be read on the next
    // line.
    QMetaObject::invokeMethod(copy, "clicked");
    EXPECT_EQ(copy->property("text").toString(), "Copied");
    EXPECT_EQ(clipboard.texts, QStringList{"<b>K7-Q2</b>"});
}
