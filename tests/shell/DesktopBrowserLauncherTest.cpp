// The sign-in's browser over the desktop's opener: what counts as opened, what the log and our standard error are
// told, with fake opener programs in a temporary folder and a private log.
#include "Vostrand/shell/DesktopBrowserLauncher.h"

#include "SignInPageSecrets.h"
#include "TolvaneAccount/session/OidcBrowserSession.h"
#include "TolvaneAccount/session/OidcClient.h"
#include "Vostrand/core/ProcessUrlOpener.h"
#include "support/FakeOpener.h"
#include "support/ProcessState.h"
#include "support/TempTree.h"
#include "support/WaitUntil.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

using vostrand::DesktopBrowserLauncher;
using vostrand::ProcessUrlOpener;

namespace {

class RecordingBrowserOpener final : public vostrand::UrlOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

// The launcher's answer when it comes at once.
std::optional<bool> openedAtOnce(DesktopBrowserLauncher& launcher, const QUrl& url)
{
    std::optional<bool> opened;
    launcher.open(url, [&opened](bool answer) { opened = answer; });
    return opened;
}

// A sign-in request as the OpenID client builds it: fresh state, nonce and code challenge.
tolvane::OidcClient::AuthorizationRequest signInRequest()
{
    const tolvane::OidcClient::ServiceConfiguration configuration {
        QStringLiteral("https://auth.example.org"), QUrl(QStringLiteral("https://auth.example.org/authorize")), false};
    return tolvane::OidcClient::makeRequest(configuration, QStringLiteral("vostrand"), {"openid", "email"},
                                            QUrl(QStringLiteral("vostrand://auth/callback")), QStringLiteral("code"),
                                            {{QStringLiteral("provider"), QStringLiteral("email")}});
}

QUrl signInPage()
{
    return signInRequest().authorizationURL();
}

} // namespace

TEST(DesktopBrowserLauncher, OpensOnlyWebPagesAndReportsTheDesktopsAnswer)
{
    RecordingBrowserOpener opener;
    DesktopBrowserLauncher launcher(opener, shelltest::TestLog::instance().log());
    const QUrl page("https://auth.example.org/authorize?state=s");
    EXPECT_EQ(openedAtOnce(launcher, page), true);
    EXPECT_EQ(openedAtOnce(launcher, QUrl("http://127.0.0.1:27390/authorize")), true);
    EXPECT_EQ(openedAtOnce(launcher, QUrl("vostrand://auth/callback?code=x")), false);
    EXPECT_EQ(openedAtOnce(launcher, QUrl("file:///etc/passwd")), false);
    EXPECT_EQ(openedAtOnce(launcher, QUrl()), false);
    EXPECT_EQ(opener.opened, (QList<QUrl> {page, QUrl("http://127.0.0.1:27390/authorize")}));

    opener.answer = false; // no browser on this desktop
    EXPECT_EQ(openedAtOnce(launcher, page), false);
}

// The page is opened only when the opener ends well. Whatever the opener prints goes to the log with the page's
// address and its state, nonce and challenge taken out, and nothing of it reaches our standard error; a failure is
// logged with the opener's name and status.
TEST(DesktopBrowserLauncher, OpenedOnlyWhenTheOpenerEndsWellAndItsOutputIsLoggedWithoutThePage)
{
    struct Case {
        const char* name;
        std::string script; // empty: no such program
        bool opened;
        QString how;
        QStringList logged; // lines of the opener's output as the log holds them
        bool noProgram = false; // a desktop with neither xdg-open nor a web browser
    };
    const QString endpoint = "https://auth.example.org/authorize?<redacted>";
    QStringList numbered;
    for (int i = 0; i < ProcessUrlOpener::maxLoggedLines; ++i)
        numbered << "opener: line " + QString::number(i);
    numbered << "opener: (further output not logged)";
    const Case cases[] = {
        {"exits 0", "#!/bin/sh\nexit 0\n", true, "opener exited with status 0", {}},
        {"prints the page as xdg-open does and exits 1",
         "#!/bin/bash\necho \"xdg-open: no method available for opening '$1'\" >&2\necho \"decoded: $(printf '%b' "
         "\"$(printf '%s' \"$1\" | sed 's/%/\\\\x/g')\")\"\nexit 1\n",
         false, "opener exited with status 1",
         {"opener: xdg-open: no method available for opening '" + endpoint + "'", "opener: decoded: " + endpoint}},
        {"prints the state on its own",
         "#!/bin/sh\necho \"state is $(printf '%s' \"$1\" | sed 's/.*[?&]state=\\([^&]*\\).*/\\1/')\"\nexit 3\n", false,
         "opener exited with status 3", {"opener: state is <redacted>"}},
        {"does not exist", "", false, "opener could not be started", {}},
        {"is missing, as is every browser", "", false, "neither xdg-open nor a web browser was found", {}, true},
        {"is killed", "#!/bin/sh\nkill -KILL $$\n", false, "opener crashed", {}},
        {"prints on and on", "#!/bin/sh\ni=0\nwhile [ $i -lt 100 ]; do echo line $i; i=$((i+1)); done\n", true,
         "opener exited with status 0", numbered},
    };
    shelltest::TestLog& log = shelltest::TestLog::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        if (!c.script.empty()) {
            tree.file("opener", c.script);
            tree.chmod("opener", 0755);
        }
        ProcessUrlOpener opener = c.noProgram
            ? ProcessUrlOpener(std::nullopt, log.log())
            : ProcessUrlOpener(QString::fromStdString(tree.path("opener")), log.log());
        // Longer than any of these openers takes to end, however loaded the machine: one that gives up is a failure.
        opener.setGracePeriod(std::chrono::minutes(1));
        DesktopBrowserLauncher launcher(opener, log.log());
        const QUrl page = signInPage();
        const QString mark = log.mark();

        testing::internal::CaptureStderr();
        std::optional<bool> opened;
        launcher.open(page, [&opened](bool answer) { opened = answer; });
        const bool answered = testsupport::waitUntil([&] { return opened.has_value(); }, 30000);
        const std::string stderrText = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answered);

        EXPECT_EQ(*opened, c.opened);
        QStringList output;
        QStringList warnings;
        QStringList told;
        for (const QString& line : log.messagesSince(mark)) {
            if (line.startsWith("info app opener: "))
                output << line.mid(9);
            else if (line.startsWith("warn "))
                warnings << line;
            else if (line.startsWith("info auth No web browser"))
                told << line.mid(10);
        }
        EXPECT_EQ(output.join(QLatin1Char('\n')).toStdString(), c.logged.join(QLatin1Char('\n')).toStdString());
        if (c.opened) {
            EXPECT_EQ(warnings, QStringList {});
            EXPECT_EQ(told, QStringList {});
        } else {
            // One failed opening, one warning: the opener's; the launcher only says whose it was.
            ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
            EXPECT_TRUE(warnings[0].startsWith("warn app Could not open " + page.scheme() + "://" + page.host()
                                               + "/<redacted>: " + c.how))
                << warnings[0].toStdString();
            ASSERT_EQ(told.size(), 1);
            EXPECT_TRUE(told[0].startsWith("No web browser could be opened for signing in: " + c.how))
                << told[0].toStdString();
        }

        const QStringList secrets = shelltest::signInPageSecrets(page);
        EXPECT_EQ(shelltest::firstSecretIn(log.messages(), secrets), QString());
        EXPECT_EQ(shelltest::firstSecretIn(log.file(), secrets), QString());
        EXPECT_EQ(shelltest::firstSecretIn(QString::fromLocal8Bit(stderrText), secrets), QString());
        EXPECT_FALSE(QString::fromLocal8Bit(stderrText).contains("opener")) << stderrText;
    }
}

namespace {

// A sign-in's browser session over its own opener that is still at work when the grace ends and gives up (exit 3)
// once "late-release" appears in its folder; what its completion was told.
struct LateSignIn {
    explicit LateSignIn(DesktopBrowserLauncher& launcher)
        : session(tolvane::OidcClient::presentInBrowser(
            signInRequest(), launcher,
            [this](std::optional<tolvane::OidcClient::AuthorizationResponse>, std::optional<tolvane::OidcError> error) {
                errors.push_back(error);
            }))
    {
    }
    std::shared_ptr<tolvane::OidcBrowserSession> session;
    std::vector<std::optional<tolvane::OidcError>> errors;
};

// The opener in `tree` has outlived the grace: the waiter watches it on.
bool watchedOn(const testsupport::TempTree& tree)
{
    return testsupport::watchedByWaiter(tree.path("late-waiter"));
}

} // namespace

// The opener may give up long after the grace (xdg-open probing a busy desktop): the launcher then answers a second
// time that no browser opened the page, and a sign-in still waiting for it fails as if no browser had started. A
// sign-in that ended meanwhile (cancelled, as a newer one cancels it) is not changed; the newer one is failed only
// by its own opener.
TEST(DesktopBrowserLauncher, AnOpenerThatGivesUpAfterTheGraceFailsTheSignInStillWaiting)
{
    using namespace std::chrono_literals;
    shelltest::TestLog& log = shelltest::TestLog::instance();
    const tolvane::OidcError noBrowser =
        tolvane::OidcError::general(tolvane::OidcError::browserOpenError, QStringLiteral("browser_unavailable"));
    testsupport::TempTree first;
    testsupport::TempTree second;
    ProcessUrlOpener firstOpener(QString::fromStdString(testsupport::writeLateFailingOpener(first, 3)), log.log());
    ProcessUrlOpener secondOpener(QString::fromStdString(testsupport::writeLateFailingOpener(second, 3)), log.log());
    for (ProcessUrlOpener* opener : {&firstOpener, &secondOpener}) {
        opener->setGracePeriod(0ms);
        opener->setFailureWindow(10min); // a late failure is seen however slow the machine
    }
    DesktopBrowserLauncher firstLauncher(firstOpener, log.log());
    DesktopBrowserLauncher secondLauncher(secondOpener, log.log());
    const QString mark = log.mark();

    // Still waiting when its opener gives up.
    {
        LateSignIn signIn(firstLauncher);
        ASSERT_TRUE(testsupport::waitUntil([&] { return watchedOn(first); }, 30000));
        EXPECT_FALSE(signIn.session->isFinished());
        first.file("late-release");
        ASSERT_TRUE(testsupport::waitUntil([&] { return signIn.session->isFinished(); }, 30000));
        ASSERT_EQ(signIn.errors.size(), 1u);
        EXPECT_EQ(signIn.errors[0], noBrowser);
    }
    QStringList warnings;
    for (const QString& line : log.messagesSince(mark)) {
        if (line.startsWith("warn ") || line.startsWith("info auth "))
            warnings << line;
    }
    const QUrl page = signInPage();
    EXPECT_EQ(warnings, (QStringList {"warn app Could not open " + page.scheme() + "://" + page.host()
                                          + "/<redacted>: late-opener exited with status 3 after it had started",
                                      "info auth No web browser could be opened for signing in: late-opener exited "
                                      "with status 3 after it had started"}));

    // Cancelled, as a newer sign-in cancels it, before its opener gives up; the newer one runs on.
    first.remove("late-release");
    first.remove("late-waiter");
    LateSignIn cancelled(firstLauncher);
    ASSERT_TRUE(testsupport::waitUntil([&] { return watchedOn(first); }, 30000));
    cancelled.session->cancel();
    LateSignIn newer(secondLauncher);
    ASSERT_TRUE(testsupport::waitUntil([&] { return watchedOn(second); }, 30000));
    const pid_t waiter = std::stoi(testsupport::readFile(first.path("late-waiter")));
    first.file("late-release");
    // The first opener's end has been told once its waiter is reaped.
    ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::gone(waiter); }, 30000));
    ASSERT_EQ(cancelled.errors.size(), 1u);
    EXPECT_EQ(cancelled.errors[0], tolvane::OidcError::cancelled());
    EXPECT_FALSE(newer.session->isFinished());

    second.file("late-release");
    ASSERT_TRUE(testsupport::waitUntil([&] { return newer.session->isFinished(); }, 30000));
    ASSERT_EQ(newer.errors.size(), 1u);
    EXPECT_EQ(newer.errors[0], noBrowser);
}
