// The whole account life against vostrand-identity over loopback, with the Secret Service of scripts/test: a browser
// sign-in whose redirect comes back through resume(), restore, refresh with a proof, a replayed refresh token, and
// sign-out.
#include "Platform/NetworkHttpTransport.h"
#include "Platform/JobThread.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneJSON.h"
#include "TolvaneAccount/session/SecretServiceTestSlug.h"
#include "Vostrand/account/AccountSessionService.h"
#include "support/FakeClock.h"
#include "support/ReferenceBrowserLauncher.h"
#include "support/ReferenceServiceThread.h"
#include "support/TaskWait.h"

#include <QUrlQuery>
#include <QWindow>

#include <gtest/gtest.h>

using namespace vostrand;
using tolvane::KeychainStorage;
using tolvane::StoredSession;
using State = tolvane::TolvaneAccountState;
using namespace std::chrono_literals;

namespace {

// The network transport, with the paths it was asked for.
class CountingTransport final : public platform::HttpTransport {
public:
    QCoro::Task<platform::HttpReply> send(platform::HttpRequest request, platform::CancelToken cancel = {}) override
    {
        requests.append(request);
        auto sending = inner->send(std::move(request), cancel);
        co_return co_await sending;
    }
    QList<platform::HttpRequest> to(const QString& path) const
    {
        QList<platform::HttpRequest> matching;
        for (const auto& request : requests) {
            if (request.url.path() == path)
                matching.append(request);
        }
        return matching;
    }
    QList<platform::HttpRequest> requests;
    std::shared_ptr<platform::HttpTransport> inner;
};

class AccountLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!secretServiceAvailable())
            GTEST_SKIP() << "needs the session bus and keyring of scripts/test";
        keychain = std::make_shared<KeychainStorage>(secretServiceTestSlug(), std::nullopt);
    }
    void TearDown() override
    {
        if (keychain) {
            keychain->deleteData(KeychainStorage::Keys::session);
            keychain->deleteData(tolvane::DPoPSigner::keyName);
        }
    }

    std::unique_ptr<AccountSessionService> makeAccount(std::shared_ptr<CountingTransport> transport)
    {
        AccountSessionService::Dependencies value;
        value.authorityURL = QUrl(QString::fromLatin1(service.origin()));
        value.identityURL = QUrl(QString::fromLatin1(service.origin()));
        value.clientVersion = QStringLiteral("2.1.6");
        value.installID = QStringLiteral("dev_loopback");
        transport->inner = service.transport();
        value.transport = std::move(transport);
        value.browserLauncher = launcher;
        value.manager.storage = keychain;
        value.manager.clock = clock;
        // Proofs carry the real time the service checks; the session's expiry follows the fake clock.
        value.manager.signer = [](tolvane::TolvaneAccountDataStorage& storage, std::shared_ptr<const platform::Clock>) {
            return std::make_shared<const tolvane::DPoPSigner>(storage, platform::Clock::systemShared());
        };
        value.window = [this] { return &window; };
        value.log = [](LogLevel, const QString&, const QString&) {};
        return std::make_unique<AccountSessionService>(std::move(value));
    }

    std::optional<StoredSession> stored() const
    {
        return keychain->getJSON<StoredSession>(KeychainStorage::Keys::session);
    }

    testsupport::ReferenceServiceThread service;
    const std::shared_ptr<testsupport::FakeClock> clock =
        std::make_shared<testsupport::FakeClock>(std::chrono::system_clock::now());
    std::shared_ptr<KeychainStorage> keychain;
    QWindow window;
    std::shared_ptr<testsupport::ReferenceBrowserLauncher> launcher =
        std::make_shared<testsupport::ReferenceBrowserLauncher>();
};

QUrl withQuery(QUrl url, const QList<QPair<QString, QString>>& items)
{
    QUrlQuery query;
    query.setQueryItems(items);
    url.setQuery(query);
    return url;
}

} // namespace

TEST_F(AccountLoopback, SignInRestoreRefreshReplayAndSignOut)
{
    auto network = std::make_shared<CountingTransport>();
    auto account = makeAccount(network);
    AccountSessionService& sessionService = *account;
    sessionService.start();

    // The desktop hands the redirect to the app; forged or stray callbacks first, which nothing takes.
    QList<bool> verdicts;
    launcher->setLocationHandler([&](const QUrl& location) {
        auto& manager = sessionService.manager();
        const QUrlQuery query(location);
        const QString code = query.queryItemValue(QStringLiteral("code"));
        const QString state = query.queryItemValue(QStringLiteral("state"));
        verdicts << manager.resume(withQuery(location, {{QStringLiteral("code"), code},
                                                        {QStringLiteral("state"), QStringLiteral("forged")}}));
        verdicts << manager.resume(withQuery(location, {{QStringLiteral("code"), code}}));
        QUrl otherPath = location;
        otherPath.setPath(QStringLiteral("/elsewhere"));
        verdicts << manager.resume(otherPath);
        EXPECT_EQ(manager.state(), State::signingIn(true));
        const bool taken = manager.resume(location);
        verdicts << taken;
        if (taken)
            tolvane::TolvaneAccountManager::activateForAuthReturn(&window);
        verdicts << manager.resume(location); // the flow has ended
        Q_UNUSED(state);
    });

    const SignInResult result = testsupport::waitFor(sessionService.beginSignIn(vostrand::AccountProvider::email));
    ASSERT_EQ(result, SignInResult::success()) << result.message().toStdString();
    EXPECT_EQ(verdicts, (QList<bool> {false, false, false, true, false}));
    EXPECT_EQ(sessionService.manager().state().kind(), State::Kind::signedIn);
    EXPECT_TRUE(sessionService.tolvaneAccountID().startsWith(QStringLiteral("ta_")));
    EXPECT_TRUE(window.isVisible());
    const auto first = stored();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->tas.startsWith(QStringLiteral("tas_")));
    ASSERT_EQ(launcher->opened().size(), 1);
    EXPECT_EQ(QUrlQuery(launcher->opened().front()).queryItemValue(QStringLiteral("provider")), QStringLiteral("email"));

    // A new manager restores without a request.
    auto quiet = std::make_shared<CountingTransport>();
    auto second = makeAccount(quiet);
    ASSERT_TRUE(testsupport::waitFor(second->manager().restore()).has_value());
    EXPECT_TRUE(quiet->requests.isEmpty());

    // Past the expiry the refresh rotates, with a proof the service accepts.
    clock->advance(8 * 24h);
    ASSERT_TRUE(testsupport::waitFor(second->manager().restore()).has_value());
    EXPECT_FALSE(second->manager().isOffline());
    const auto refreshes = quiet->to(QStringLiteral("/api/app-sessions/refresh"));
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_TRUE(refreshes.front().header("DPoP").has_value());
    const auto rotated = stored();
    ASSERT_TRUE(rotated.has_value());
    EXPECT_NE(rotated->refreshToken, first->refreshToken);
    EXPECT_EQ(testsupport::waitFor(second->manager().getAppDataToken()).left(4), QStringLiteral("tad_"));

    // A session holding the spent refresh token is refused and deleted. (The rotation the app-data request made is
    // persisted on the account's storage thread: let it land before the item is replaced behind the account's back.)
    ASSERT_TRUE(platform::JobThread::settleAll(std::chrono::steady_clock::now() + std::chrono::seconds(30)).empty());
    keychain->setJSON(*first, KeychainStorage::Keys::session);
    auto third = makeAccount(std::make_shared<CountingTransport>());
    EXPECT_FALSE(testsupport::waitFor(third->manager().restore()).has_value());
    EXPECT_FALSE(keychain->getData(KeychainStorage::Keys::session).has_value());

    // Sign in again, sign out: the service revokes the session, and a later restore finds nothing.
    ASSERT_EQ(testsupport::waitFor(sessionService.beginSignIn(std::nullopt)), SignInResult::success());
    const auto live = stored();
    ASSERT_TRUE(live.has_value());
    testsupport::waitFor(sessionService.signOut());
    EXPECT_EQ(sessionService.tolvaneAccountID(), QString());
    const auto revokes = network->to(QStringLiteral("/api/sessions/revoke"));
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_FALSE(stored().has_value());
    auto fourth = makeAccount(std::make_shared<CountingTransport>());
    EXPECT_FALSE(testsupport::waitFor(fourth->manager().restore()).has_value());
    // The revoked family cannot be refreshed either.
    keychain->setJSON(*live, KeychainStorage::Keys::session);
    clock->advance(8 * 24h);
    EXPECT_FALSE(testsupport::waitFor(fourth->manager().restore()).has_value());
    EXPECT_FALSE(stored().has_value());
}
