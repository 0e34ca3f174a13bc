/*
 * Drives the login-first view in QML against a fake account, with no service or browser behind it.
 * The fixture builds the environment from stub dependencies, load() hosts the view in a small
 * inline item, and the tests click buttons by object name. Results are read from the fake account,
 * the opened links, the recorded events and the model. Account state that the view should open
 * with is set before load().
 */
#include "LoginFirstFlowTestSupport.h"
#include "Vostrand/account/LoginFirstEnvironment.h"
#include "support/QmlGrab.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vostrand;

namespace {

class LoginFirstFlowViewQml : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoginFirstFlowModel::Dependencies deps;
        deps.account = &account;
        deps.region = [] { return QString(); };
        // Finishes at once and ignores both choices, so the consent step can complete without a
        // service.
        deps.submitConsents = [](bool, bool) -> QCoro::Task<void> { co_return; };
        deps.privacyURL = QUrl("https://vostrand.example/privacy/vostrand");
        deps.termsURL = QUrl("https://vostrand.example/terms/vostrand");
        deps.openUrl = [this](const QUrl& url) { opened << url; };
        deps.track = events.tracker();
        environment = std::make_unique<LoginFirstEnvironment>(deps);
    }

    // A load error is reported here as a non-fatal failure with the QML error text; the tests wrap
    // the call in ASSERT_TRUE to stop there.
    bool load()
    {
        const bool loaded = grab.loadInline("import QtQuick\nimport Vostrand.Account\n"
                                            "Item {\n required property LoginFirstEnvironment environment\n"
                                            " signal done()\n"
                                            " LoginFirstFlowView { objectName: \"flow\"; anchors.fill: parent;"
                                            " environment: parent.environment; onComplete: parent.done() }\n}\n",
                                            {{"environment", QVariant::fromValue<QObject*>(environment.get())}},
                                            QSize(520, 640));
        if (!loaded)
            ADD_FAILURE() << grab.error().toStdString();
        return loaded;
    }

    QQuickItem* item(const char* name) const { return grab.item(name); }
    void click(QQuickItem* it) { grab.click(it); }

    accounttest::FakeAccount account;
    QList<QUrl> opened;
    testsupport::EventRecorder events;
    // Members are destroyed in reverse order: account, opened and events stay above because the
    // environment's dependencies point into them.
    std::unique_ptr<LoginFirstEnvironment> environment; // outlives the view
    testsupport::QmlGrab grab;
};

} // namespace

TEST_F(LoginFirstFlowViewQml, OpensOnTheSignInStepAndCompletesAfterEmail)
{
    ASSERT_TRUE(load());
    // The string form is needed because done() is declared in the inline QML and has no C++ member
    // to point to. The spy starts after load(), so it counts completions from here on.
    QSignalSpy done(grab.root(), SIGNAL(done()));
    EXPECT_EQ(events.names(), QStringList {"login_screen_shown"});
    EXPECT_EQ(item("flow")->implicitWidth(), 520);
    grab.grab();
    click(item("emailButton"));
    EXPECT_EQ(account.browserProviders, QStringList {"email"});
    // Checked without waiting: the fake account's sign-in has to finish within the click.
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(events.names(), (QStringList {"login_screen_shown", "sign_in_completed", "onboarding_completed"}));

    // The host only forwards done() and keeps the view loaded, so the footer still answers after
    // completion.
    click(item("termsLink"));
    EXPECT_EQ(opened, QList<QUrl> {QUrl("https://vostrand.example/terms/vostrand")});
}

TEST_F(LoginFirstFlowViewQml, ANewAppleAccountCrossfadesToTheConsentStep)
{
    account.appleAvailable = true;
    ASSERT_TRUE(load());
    // No window in the flow's dependencies: Apple goes to the browser, whose sign-in leaves the new-user flag set.
    account.newUser = true;
    click(item("appleButton"));
    EXPECT_EQ(account.browserProviders, QStringList {"apple"});
    auto* model = item("flow")->property("model").value<LoginFirstFlowModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->stepName(), "consentConfirm");
    // The model changes step at once, but the old step stays visible until the crossfade ends,
    // hence the polling here and not for stepName().
    EXPECT_TRUE(accounttest::eventually([&] { return !item("signInStep")->isVisible(); }, 2000));
    EXPECT_TRUE(item("consentStep")->isVisible());
    EXPECT_DOUBLE_EQ(item("consentStep")->opacity(), 1.0);
    QSignalSpy done(grab.root(), SIGNAL(done()));
    click(item("continueButton"));
    EXPECT_TRUE(accounttest::eventually([&] { return done.size() == 1; }, 2000));
}

// The sheet as the user sees it while the launch restore waits on a silent keyring: the busy row names the keyring,
// the buttons wait and no cancel is offered; when the keyring answers, the buttons work.
TEST_F(LoginFirstFlowViewQml, TheSheetNamesASilentKeyringAndGoesOnWhenItAnswers)
{
    // Set before load() so that the sheet opens already busy, first with the general text and
    // then, once the keyring wait is flagged, with the keyring's.
    account.setRestoring(true);
    ASSERT_TRUE(load());
    EXPECT_EQ(item("busyText")->property("text").toString(), QStringLiteral("Signing in to Vostrand\u2026"));
    account.setWaitingForKeyring(true);
    grab.grab();
    EXPECT_TRUE(item("busyRow")->isVisible());
    EXPECT_EQ(item("busyText")->property("text").toString(), Account::waitingForKeyringText);
    EXPECT_FALSE(item("emailButton")->isEnabled());
    EXPECT_FALSE(item("cancelButton")->isVisible());

    account.setWaitingForKeyring(false);
    account.setRestoring(false);
    EXPECT_FALSE(item("busyRow")->isVisible());
    click(item("emailButton"));
    EXPECT_EQ(account.browserProviders, QStringList {"email"});
}
