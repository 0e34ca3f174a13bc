// The onboarding sheet's sign-in as the application composes it: the login-first view over LoginFirstEnvironment,
// the real session service, against vostrand-identity on loopback, with a browser that presses the sign-in
// page's buttons and hands the redirect back the way the application's callback handler does.
#include "LoginFirstFlowTestSupport.h"
#include "Platform/NetworkHttpTransport.h"
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "Vostrand/account/AccountSessionService.h"
#include "Vostrand/account/LoginFirstEnvironment.h"
#include "Vostrand/account/SignupConsentService.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/UrlOpener.h"
#include "support/QmlGrab.h"
#include "support/ReferenceBrowserLauncher.h"
#include "support/ReferenceServiceThread.h"
#include "support/TaskWait.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QWindow>

#include <gtest/gtest.h>

using namespace vostrand;
using accounttest::eventually;
using accounttest::lastEvent;
using Decision = testsupport::ReferenceBrowser::Decision;

namespace {

// The desktop's browser: presses the page's button at once, or keeps the page open until the test lets it go on.
class TestBrowser final : public tolvane::BrowserLauncher {
public:
    void open(const QUrl& url, Finished finished) override
    {
        pages << url;
        if (!hold)
            reference.open(url, {});
        if (finished)
            finished(true);
    }
    void goOn() { reference.open(pages.last(), {}); }

    testsupport::ReferenceBrowserLauncher reference;
    bool hold = false;
    QList<QUrl> pages;
};

class RecordingOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

class LoginFirstWholeFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        settings = std::make_unique<AppSettings>(settingsPath());

        origin = QUrl(QString::fromLatin1(service.origin()));
        AccountSessionService::Dependencies session;
        session.authorityURL = origin;
        session.identityURL = origin;
        session.clientVersion = QStringLiteral("2.1.6");
        session.installID = QStringLiteral("dev_whole_flow");
        session.transport = transport;
        session.browserLauncher = browser;
        session.manager.storage = std::make_shared<tolvane::InMemoryStorage>();
        session.settings = &settings->store();
        session.window = [this]() -> QWindow* { return &window; };
        session.log = [](LogLevel, const QString&, const QString&) {};
        // The account's "auth_*" and the flow's own events into one record, so their order across both is seen.
        session.analytics.track = events.tracker();
        sessionService = std::make_unique<AccountSessionService>(std::move(session));
        sessionService->start();
        // The sheet waits while the stored session is read; a user's first tap comes after that.
        ASSERT_TRUE(eventually([&] { return !sessionService->isRestoring(); }, 15000));

        // What the application's callback handler does with a vostrand: URL from the desktop.
        browser->reference.setLocationHandler([this](const QUrl& location) {
            const bool taken = sessionService->manager().resume(location);
            resumed << taken;
            if (taken)
                tolvane::TolvaneAccountManager::activateForAuthReturn(&window);
        });

        environment = std::make_unique<LoginFirstEnvironment>(LoginFirstEnvironment::Inputs {
            sessionService.get(), transport, origin, origin,
            QUrl(QStringLiteral("https://vostrand.example")), [this]() -> QWindow* { return &window; }, &opener,
            nullptr, nullptr, events.tracker()});
    }

    bool load()
    {
        const bool loaded = grab.loadInline("import QtQuick\nimport Vostrand.Account\n"
                                            "Item {\n required property LoginFirstEnvironment environment\n"
                                            " signal done()\n"
                                            " LoginFirstFlowView { objectName: \"flow\"; anchors.fill: parent;"
                                            " environment: parent.environment; initialStep: \"signIn\";"
                                            " onComplete: parent.done() }\n}\n",
                                            {{"environment", QVariant::fromValue<QObject*>(environment.get())}},
                                            QSize(520, 640));
        if (!loaded)
            ADD_FAILURE() << grab.error().toStdString();
        return loaded;
    }

    // The window's onboarding sheet on a first launch: the flow while the sheet is up; its completion marks
    // onboarding done and closes the sheet, which ends the flow.
    bool loadSheet()
    {
        const bool loaded = grab.loadInline(
            "import QtQuick\nimport Vostrand.Account\nimport Vostrand.Settings\n"
            "Item {\n required property LoginFirstEnvironment environment\n required property AppSettings settings\n"
            " property bool showOnboarding: true\n signal done()\n"
            " Loader { id: host; anchors.fill: parent; active: parent.showOnboarding\n"
            "  sourceComponent: LoginFirstFlowView { objectName: \"flow\"; environment: host.parent.environment }\n"
            " }\n"
            " Connections { target: host.item\n"
            "  function onComplete() { settings.hasCompletedOnboarding = true; showOnboarding = false; done() }\n"
            " }\n}\n",
            {{"environment", QVariant::fromValue<QObject*>(environment.get())},
             {"settings", QVariant::fromValue<QObject*>(settings.get())}},
            QSize(520, 640));
        if (!loaded)
            ADD_FAILURE() << grab.error().toStdString();
        return loaded;
    }

    QString settingsPath() const { return m_folder.filePath(QStringLiteral("settings.json")); }
    LoginFirstFlowModel* model() const { return grab.item("flow")->property("model").value<LoginFirstFlowModel*>(); }
    bool signedIn() const { return sessionService->manager().isSignedIn(); }
    QString lastProvider() const
    {
        return browser->pages.isEmpty() ? QString()
                                        : QUrlQuery(browser->pages.last()).queryItemValue(QStringLiteral("provider"));
    }

    testsupport::ReferenceServiceThread service;
    QUrl origin;
    std::shared_ptr<platform::HttpTransport> transport = service.transport();
    std::shared_ptr<TestBrowser> browser = std::make_shared<TestBrowser>();
    testsupport::EventRecorder events; // outlives the session service and the flow, which record into it
    std::unique_ptr<AppSettings> settings;
    QWindow window;
    std::unique_ptr<AccountSessionService> sessionService;
    RecordingOpener opener;
    std::unique_ptr<LoginFirstEnvironment> environment;
    QList<bool> resumed;
    testsupport::QmlGrab grab; // the view goes first

private:
    QTemporaryDir m_folder;
};

} // namespace

TEST_F(LoginFirstWholeFlow, ContinueWithEmailSignsInThroughTheServiceAndCompletes)
{
    ASSERT_TRUE(load());
    QSignalSpy done(grab.root(), SIGNAL(done()));
    grab.click(grab.item("emailButton"));
    EXPECT_TRUE(model()->isWorking());
    ASSERT_TRUE(eventually([&] { return done.size() == 1; }, 15000));

    EXPECT_TRUE(signedIn());
    EXPECT_TRUE(sessionService->tolvaneAccountID().startsWith(QStringLiteral("ta_")));
    EXPECT_EQ(lastProvider(), QStringLiteral("email"));
    EXPECT_EQ(resumed, QList<bool> {true});
    EXPECT_EQ(events.names(), (QStringList {"login_screen_shown", "auth_started", "auth_completed",
                                            "sign_in_completed", "onboarding_completed"}));
    EXPECT_EQ(lastEvent(events, "sign_in_completed")->properties.value("provider"), QStringLiteral("email"));
    EXPECT_EQ(lastEvent(events, "onboarding_completed")->properties.value("method"), QStringLiteral("login_first"));
    // The consent records go out with the stored session and a proof of the manager's key, which the service takes.
    ASSERT_TRUE(sessionService->currentSession().has_value());
    QStringList warnings;
    SignupConsentService::Config config;
    config.transport = transport;
    config.identityURL = origin;
    config.marketingURL = origin;
    config.region = [] { return QStringLiteral("US"); };
    config.warn = [&warnings](const QString& message) { warnings << message; };
    SignupConsentService consent(config);
    ASSERT_EQ(sessionService->currentSession()->accountID, sessionService->tolvaneAccountID());
    testsupport::waitFor(consent.submit(*sessionService, true, false));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(" | ").toStdString(); // a refused record logs its status

    // Signed out, the account has no session to record with.
    testsupport::waitFor(sessionService->signOut());
    EXPECT_FALSE(sessionService->currentSession().has_value());

    // The footer's links are the web site's pages for this product.
    grab.click(grab.item("privacyLink"));
    EXPECT_EQ(opener.opened, QList<QUrl> {QUrl("https://vostrand.example/privacy/vostrand")});
}

TEST_F(LoginFirstWholeFlow, ADeniedSignInShowsTheErrorAndStaysThenGoogleSucceeds)
{
    ASSERT_TRUE(load());
    QSignalSpy done(grab.root(), SIGNAL(done()));
    browser->reference.setDecision(Decision::Deny);
    grab.click(grab.item("googleButton"));
    ASSERT_TRUE(eventually([&] { return !model()->isWorking(); }, 15000));

    EXPECT_FALSE(signedIn());
    EXPECT_EQ(lastProvider(), QStringLiteral("google"));
    EXPECT_FALSE(model()->errorMessageText().isEmpty());
    EXPECT_EQ(model()->stepName(), QStringLiteral("signIn"));
    EXPECT_TRUE(grab.item("errorRow")->isVisible());
    EXPECT_TRUE(grab.item("googleButton")->isEnabled());
    EXPECT_EQ(done.size(), 0);
    EXPECT_FALSE(events.names().contains(QStringLiteral("sign_in_completed")));
    EXPECT_TRUE(events.names().contains(QStringLiteral("auth_failed")));

    // The next tap clears the error and signs in.
    browser->reference.setDecision(Decision::Approve);
    grab.click(grab.item("googleButton"));
    EXPECT_TRUE(model()->errorMessageText().isEmpty());
    ASSERT_TRUE(eventually([&] { return done.size() == 1; }, 15000));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(lastEvent(events, "sign_in_completed")->properties.value("provider"), QStringLiteral("google"));
}

TEST_F(LoginFirstWholeFlow, CancellingWhileTheBrowserIsOpenEndsQuietlyAndItsLateAnswerIsRefused)
{
    ASSERT_TRUE(load());
    QSignalSpy done(grab.root(), SIGNAL(done()));
    browser->hold = true;
    grab.click(grab.item("emailButton"));
    ASSERT_TRUE(eventually([&] { return browser->pages.size() == 1; }, 15000));
    EXPECT_EQ(model()->signInPhase(), tolvane::TolvaneSignInPhase::busy());
    ASSERT_TRUE(eventually([&] { return grab.item("cancelButton")->isVisible(); }, 5000));

    grab.click(grab.item("cancelButton"));
    ASSERT_TRUE(eventually([&] { return !model()->isWorking(); }, 15000));
    EXPECT_TRUE(model()->errorMessageText().isEmpty()); // a cancel shows nothing
    EXPECT_EQ(model()->signInPhase(), tolvane::TolvaneSignInPhase::ready());
    EXPECT_FALSE(signedIn());

    // The user approves in the browser afterwards: the ended flow does not take the callback.
    browser->goOn();
    ASSERT_TRUE(eventually([&] { return resumed.size() == 1; }, 15000));
    EXPECT_EQ(resumed, QList<bool> {false});
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(done.size(), 0);
}

// "Continue with email" on the settings window's Account tab while the sheet shows its sign-in step: the approved
// sign-in comes back as a vostrand: link, and the sheet is done as after a sign-in of its own. Onboarding stays done
// at the next launch.
TEST_F(LoginFirstWholeFlow, ASignInFromTheAccountTabCompletesTheSheet)
{
    ASSERT_TRUE(loadSheet());
    QSignalSpy done(grab.root(), SIGNAL(done()));
    ASSERT_EQ(model()->stepName(), QStringLiteral("signIn"));

    const SignInResult fromAccountTab = testsupport::waitFor(sessionService->beginSignIn(AccountProvider::email));
    ASSERT_EQ(fromAccountTab.kind(), SignInResult::Kind::success);
    EXPECT_EQ(resumed, QList<bool> {true});
    ASSERT_TRUE(eventually([&] { return done.size() == 1; }, 15000)) << "the sheet still offers its buttons";

    ASSERT_EQ(events.names(), (QStringList {"login_screen_shown", "auth_started", "auth_completed",
                                            "sign_in_completed", "onboarding_completed"}));
    EXPECT_FALSE(lastEvent(events, "sign_in_completed")->properties.contains(QStringLiteral("provider")))
        << "the flow does not know which button the other window offered";
    EXPECT_EQ(lastEvent(events, "onboarding_completed")->properties.value("method"), QStringLiteral("login_first"));

    settings->store().flush();
    EXPECT_TRUE(AppSettings(settingsPath()).hasCompletedOnboarding());
}
