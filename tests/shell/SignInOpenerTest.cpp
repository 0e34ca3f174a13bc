// The onboarding sheet's sign-in as the application composes it (the login-first view, the real session service
// against vostrand-identity on loopback, the desktop's browser launcher), with a fake opener program in the place of
// xdg-open: one that gives up, one that is missing, one that hangs, and one that opens, in that order on one sheet.
#include "SignInPageSecrets.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/account/LoginFirstEnvironment.h"
#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/settings/SettingsStore.h"
#include "Vostrand/shell/DesktopBrowserLauncher.h"
#include "support/EventRecorder.h"
#include "support/QmlGrab.h"
#include "support/ReferenceBrowser.h"
#include "support/ProcessState.h"
#include "support/ReferenceServiceThread.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

Q_IMPORT_QML_PLUGIN(Vostrand_AccountPlugin)
Q_IMPORT_QML_PLUGIN(TolvaneAccount_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)

using namespace vostrand;

namespace {

const QString noBrowserText = QStringLiteral("Sign-in failed: No web browser could be opened for signing in.");

// xdg-open's stand-in: does what "mode" beside it says: "fail" (prints the URL as xdg-open does when no browser
// takes it, and exits 1), "hang" (until "release" appears), "late-fail" (notes its parent, the waiter that watches
// it after the grace, in "waiter", waits as "hang" does, then exits 3), "open"; notes each URL it is given in "asked"
// and each end in "ended", its last touch of the folder.
const char openerScript[] = R"sh(#!/bin/sh
dir=$(dirname "$0")
mode=$(cat "$dir/mode")
printf '%s\n' "$1" >>"$dir/asked"
status=0
case $mode in
  fail) echo "xdg-open: no method available for opening '$1'" >&2; status=1 ;;
  hang) while [ ! -e "$dir/release" ]; do sleep 0.05; done ;;
  late-fail) echo $PPID >"$dir/waiter.tmp" && mv "$dir/waiter.tmp" "$dir/waiter"
    while [ ! -e "$dir/release" ]; do sleep 0.05; done; status=3 ;;
esac
echo ended >>"$dir/ended"
exit $status
)sh";

class SignInOpener : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // Longer than any stand-in takes to give up, however loaded the machine; a hanging one is still waited for.
        opener.setGracePeriod(std::chrono::minutes(1));
        tree.file("bin/script", openerScript);
        tree.chmod("bin/script", 0755);
        // The opener the launcher runs is a link, so that a case can take the program away.
        tree.symlink("bin/signin-opener", "script");
        settings = std::make_unique<SettingsStore>(m_folder.filePath(QStringLiteral("settings.json")));

        const QUrl origin(QString::fromLatin1(service.origin()));
        AccountSessionService::Dependencies session;
        session.authorityURL = origin;
        session.identityURL = origin;
        session.clientVersion = QStringLiteral("2.1.6");
        session.installID = QStringLiteral("dev_sign_in_opener");
        session.transport = transport;
        session.browserLauncher = std::make_shared<DesktopBrowserLauncher>(opener, log.log());
        session.manager.storage = std::make_shared<tolvane::InMemoryStorage>();
        session.settings = settings.get();
        session.window = [this]() -> QWindow* { return &window; };
        session.log = [this](LogLevel level, const QString& category, const QString& message) {
            log.log().log(level, category, message);
        };
        session.analytics.track = events.tracker();
        sessionService = std::make_unique<AccountSessionService>(std::move(session));
        sessionService->start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !sessionService->isRestoring(); }, 15000));

        environment = std::make_unique<LoginFirstEnvironment>(LoginFirstEnvironment::Inputs {
            sessionService.get(), transport, origin, origin, QUrl(QStringLiteral("https://vostrand.example")),
            [this]() -> QWindow* { return &window; }, &opener, nullptr, nullptr, events.tracker()});
        ASSERT_TRUE(grab.loadInline("import QtQuick\nimport Vostrand.Account\n"
                                    "Item {\n required property LoginFirstEnvironment environment\n"
                                    " signal done()\n"
                                    " LoginFirstFlowView { objectName: \"flow\"; anchors.fill: parent;"
                                    " environment: parent.environment; initialStep: \"signIn\";"
                                    " onComplete: parent.done() }\n}\n",
                                    {{"environment", QVariant::fromValue<QObject*>(environment.get())}},
                                    QSize(520, 640)))
            << grab.error().toStdString();
    }

    void TearDown() override
    {
        // Every opener ends before its folder goes (a hanging one once released; its late "opened" finds no
        // sign-in waiting), so none prints into the log of a later test.
        tree.file("bin/release");
        EXPECT_TRUE(testsupport::waitUntil([&] { return lines("bin/ended").size() == lines("bin/asked").size(); }, 30000));
    }

    void setMode(const char* mode) { tree.file("bin/mode", mode); }
    QStringList lines(const char* file) const
    {
        return QString::fromStdString(testsupport::readFile(tree.path(file))).split('\n', Qt::SkipEmptyParts);
    }
    QStringList asked() const { return lines("bin/asked"); }
    LoginFirstFlowModel* model() const { return grab.item("flow")->property("model").value<LoginFirstFlowModel*>(); }
    bool idle() const { return !model()->isWorking(); }

    testsupport::TempTree tree;
    shelltest::TestLog& log = shelltest::TestLog::instance();
    ProcessUrlOpener opener {QString::fromStdString(tree.path("bin/signin-opener")), log.log()};
    testsupport::ReferenceServiceThread service;
    std::shared_ptr<platform::HttpTransport> transport = service.transport();
    testsupport::EventRecorder events;
    std::unique_ptr<SettingsStore> settings;
    QWindow window;
    std::unique_ptr<AccountSessionService> sessionService;
    std::unique_ptr<LoginFirstEnvironment> environment;
    testsupport::QmlGrab grab; // the view goes first

private:
    QTemporaryDir m_folder;
};

} // namespace

// An opener that gives up or cannot start ends the sign-in at once with the sentence, the buttons usable; the log
// names the opener and its answer, and neither the log nor our standard error holds the page's address, state,
// nonce or challenge. A hanging opener leaves the sheet cancellable. Each later tap tries again, and the last one,
// with a browser that opens, signs in.
TEST_F(SignInOpener, EndsWithTheSentenceWhenNoBrowserOpensAndTriesAgainOnTheNextTap)
{
    struct Case {
        const char* name;
        const char* button;
        std::function<void(SignInOpener&)> prepare;
        const char* loggedFailure; // the launcher's line after its "No web browser could be opened for signing in: "
    };
    const Case cases[] = {
        {"an opener that exits 1", "emailButton", [](SignInOpener& t) { t.setMode("fail"); },
         "signin-opener exited with status 1"},
        {"no opener at all", "googleButton", [](SignInOpener& t) { t.tree.remove("bin/script"); },
         "signin-opener could not be started"},
    };
    QStringList secrets;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        const QString mark = log.mark();
        testing::internal::CaptureStderr();
        grab.click(grab.item(c.button));
        EXPECT_TRUE(model()->isWorking());
        const bool ended = testsupport::waitUntil([&] { return idle(); }, 30000);
        const QString stderrText = QString::fromLocal8Bit(testing::internal::GetCapturedStderr());
        ASSERT_TRUE(ended);

        EXPECT_EQ(model()->errorMessageText(), noBrowserText);
        EXPECT_TRUE(grab.item("errorRow")->isVisible());
        for (const char* button : {"appleButton", "googleButton", "emailButton"})
            EXPECT_TRUE(grab.item(button)->isEnabled()) << button;
        EXPECT_FALSE(sessionService->manager().isSignedIn());
        // One failed opening, one warning (error telemetry hears of it once): the opener's. The launcher's line says
        // whose opening it was; the sign-in's own failure is its own warning.
        QStringList warnings;
        QStringList told;
        for (const QString& line : log.messagesSince(mark)) {
            if (line.startsWith("warn auth sign-in failed: "))
                continue;
            if (line.startsWith("warn "))
                warnings << line;
            else if (line.startsWith("info auth No web browser could be opened for signing in: "))
                told << line;
        }
        ASSERT_EQ(warnings.size(), 1) << log.messagesSince(mark).join('\n').toStdString();
        EXPECT_TRUE(warnings[0].startsWith("warn app Could not open ")) << warnings[0].toStdString();
        EXPECT_TRUE(warnings[0].contains(c.loggedFailure)) << warnings[0].toStdString();
        ASSERT_EQ(told.size(), 1) << log.messagesSince(mark).join('\n').toStdString();
        EXPECT_TRUE(told[0].contains(c.loggedFailure)) << told[0].toStdString();

        if (!asked().isEmpty())
            secrets << shelltest::signInPageSecrets(QUrl(asked().constLast()));
        EXPECT_EQ(shelltest::firstSecretIn(log.messages(), secrets), QString());
        EXPECT_EQ(shelltest::firstSecretIn(log.file(), secrets), QString());
        EXPECT_EQ(shelltest::firstSecretIn(stderrText, secrets), QString()) << stderrText.toStdString();
    }
    ASSERT_EQ(asked().size(), 1); // the opener that exits 1 ran; the missing one could not
    EXPECT_TRUE(log.messages().contains("info app signin-opener: xdg-open: no method available for opening "));

    // A hanging opener: the sheet waits for the browser and its Cancel ends the wait, quietly.
    tree.file("bin/script", openerScript);
    tree.chmod("bin/script", 0755);
    setMode("hang");
    grab.click(grab.item("emailButton"));
    EXPECT_TRUE(model()->errorMessageText().isEmpty()); // the tap cleared the last error
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked().size() == 2; }, 30000));
    EXPECT_TRUE(model()->isWorking());
    ASSERT_TRUE(testsupport::waitUntil([&] { return grab.item("cancelButton")->isVisible(); }, 5000));
    grab.click(grab.item("cancelButton"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle(); }, 30000));
    EXPECT_TRUE(model()->errorMessageText().isEmpty());
    EXPECT_EQ(model()->signInPhase(), tolvane::TolvaneSignInPhase::ready());
    tree.file("bin/release");

    // A browser that opens: the page it was given signs in.
    setMode("open");
    QSignalSpy done(grab.root(), SIGNAL(done()));
    grab.click(grab.item("emailButton"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return asked().size() == 3; }, 30000));
    testsupport::ReferenceBrowser browser;
    const auto outcome = browser.run(QUrl(asked().constLast()), testsupport::ReferenceBrowser::Decision::Approve);
    ASSERT_FALSE(outcome.location.isEmpty()) << outcome.failure.toStdString();
    EXPECT_TRUE(sessionService->manager().resume(outcome.location));
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.size() == 1; }, 30000));
    EXPECT_TRUE(sessionService->manager().isSignedIn());
}

// An opener still at work when the grace is over (xdg-open probing a busy desktop) that gives up seconds later: the
// sheet, which waited at "Signing in to Vostrand…", ends with the sentence then, the buttons usable again.
TEST_F(SignInOpener, AnOpenerThatGivesUpAfterTheGraceEndsTheSignInWithTheSentence)
{
    opener.setGracePeriod(std::chrono::milliseconds(0));
    opener.setFailureWindow(std::chrono::minutes(10)); // a late failure is seen however slow the machine
    setMode("late-fail");
    grab.click(grab.item("emailButton"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::watchedByWaiter(tree.path("bin/waiter")); }, 30000));
    // Counted as opened: the sheet waits for the browser.
    EXPECT_TRUE(model()->isWorking());
    EXPECT_TRUE(model()->errorMessageText().isEmpty());

    const QString mark = log.mark();
    tree.file("bin/release");
    ASSERT_TRUE(testsupport::waitUntil([&] { return idle(); }, 30000));
    EXPECT_EQ(model()->errorMessageText(), noBrowserText);
    EXPECT_TRUE(grab.item("errorRow")->isVisible());
    for (const char* button : {"appleButton", "googleButton", "emailButton"})
        EXPECT_TRUE(grab.item(button)->isEnabled()) << button;
    const QStringList lines = log.messagesSince(mark);
    QStringList warnings;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(warnings), [](const QString& line) {
        return line.startsWith("warn ") && !line.startsWith("warn auth sign-in failed: ");
    });
    ASSERT_EQ(warnings.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].startsWith("warn app Could not open ")
                && warnings[0].endsWith(": signin-opener exited with status 3 after it had started"))
        << warnings[0].toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith("info auth No web browser could be opened for signing in: signin-opener exited with "
                               "status 3 after it had started");
    })) << lines.join('\n').toStdString();
}
