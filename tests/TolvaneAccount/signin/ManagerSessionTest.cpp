// Restore, recovery of a rejected session and sign-out over the reference service's core.
#include "ManagerFixture.h"
#include "Platform/JobThread.h"

#include "support/HeldStorage.h"
#include "support/QtMessageGuard.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

using namespace signintest;
using tolvane::TolvaneError;
using namespace std::chrono_literals;

namespace {

class ManagerSession : public ManagerFixture {
protected:
    // A session issued by the service, then the clock moved past its expiry.
    tolvane::StoredSession expiredIssuedSession()
    {
        auto issuing = makeManager();
        signInThrough(*issuing);
        issuing.reset();
        auto stored = storage->session().value();
        clock.set(stored.expiresAt + 1s);
        serviceTransport = std::make_shared<testsupport::ReferenceServiceTransport>(*core);
        transport->inner = serviceTransport;
        return stored;
    }

    // The service spends a refresh token as the request arrives and holds its answer back until `heldAnswer` runs.
    void holdRefreshAnswers(std::function<void()>& heldAnswer)
    {
        core->setDelayRunner(
            [&heldAnswer](std::chrono::milliseconds, std::function<void()> run) { heldAnswer = std::move(run); });
        identity::ResponseOverride slow;
        slow.delay = 30s;
        core->addOverride("POST", "/api/app-sessions/refresh", slow);
    }

    static identity::ResponseOverride answer(int status, QByteArray body = {})
    {
        identity::ResponseOverride value;
        value.status = status;
        value.body = std::move(body);
        return value;
    }
};

} // namespace

TEST_F(ManagerSession, AValidSessionIsRestoredWithoutARequest)
{
    storage->putSession(storedSession(QStringLiteral("tas_valid"), QStringLiteral("tar_x"), clock.now() + 1s));
    auto manager = makeManager();
    const auto account = testsupport::waitFor(manager->restore());
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->tolvaneAccountId.raw, QStringLiteral("ta_stored"));
    EXPECT_EQ(manager->state(), State::signedIn(*account));
    EXPECT_FALSE(manager->isOffline());
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
}

TEST_F(ManagerSession, RestoreStateTable)
{
    identity::ResponseOverride dropped;
    dropped.drop = true;
    struct Row {
        const char* name;
        std::optional<identity::ResponseOverride> refreshReply; // none: the service's own answer
        bool failWrites;
        enum { refreshed, deleted, offline } outcome;
    };
    const QList<Row> rows {
        {"the service rotates", std::nullopt, false, Row::refreshed},
        {"400 invalid_grant", answer(400, R"({"error":"invalid_grant"})"), false, Row::deleted},
        {"400 invalid_dpop_proof", answer(400, R"({"error":"invalid_dpop_proof"})"), false, Row::deleted},
        {"401", answer(401, R"({"error":"invalid_token"})"), false, Row::deleted},
        {"400 with another code", answer(400, R"({"error":"invalid_request"})"), false, Row::offline},
        {"400 without a code", answer(400), false, Row::offline},
        {"503", answer(503, R"({"error":"unavailable"})"), false, Row::offline},
        {"transport failure", dropped, false, Row::offline},
        {"the new session cannot be stored", std::nullopt, true, Row::offline},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storage = std::make_shared<ProgrammableStorage>();
        const auto stored = expiredIssuedSession();
        if (row.refreshReply)
            core->addOverride("POST", "/api/app-sessions/refresh", *row.refreshReply);
        storage->failWrites = row.failWrites;
        auto manager = makeManager();
        testsupport::ExpectQtWarning persistFailure(QStringLiteral("session persist after refresh failed: "));
        const auto account = testsupport::waitFor(manager->restore());
        EXPECT_EQ(persistFailure.seen().size(), row.failWrites ? 1 : 0);
        EXPECT_EQ(requestsTo(QStringLiteral("/api/app-sessions/refresh")).size(), 1);
        switch (row.outcome) {
        case Row::refreshed:
            ASSERT_TRUE(account.has_value());
            EXPECT_EQ(manager->state(), State::signedIn(*account));
            EXPECT_FALSE(manager->isOffline());
            EXPECT_NE(storage->session()->refreshToken, stored.refreshToken);
            EXPECT_GT(storage->session()->expiresAt, clock.now());
            break;
        case Row::deleted:
            EXPECT_FALSE(account.has_value());
            EXPECT_EQ(manager->state(), State::signedOut());
            EXPECT_TRUE(states.empty()); // no transition at all
            EXPECT_FALSE(storage->sessionBytes().has_value());
            break;
        case Row::offline:
            ASSERT_TRUE(account.has_value());
            EXPECT_EQ(*account, stored.account);
            EXPECT_EQ(manager->state(), State::signedIn(stored.account));
            EXPECT_TRUE(manager->isOffline());
            if (!row.failWrites) {
                EXPECT_EQ(storage->session(), stored);
            }
            break;
        }
        core->clearOverrides();
    }
}

TEST_F(ManagerSession, OfflineThenALaterRefreshClearsTheOfflineFlag)
{
    expiredIssuedSession();
    identity::ResponseOverride dropped;
    dropped.drop = true;
    core->addOverride("POST", "/api/app-sessions/refresh", dropped);
    auto manager = makeManager();
    ASSERT_TRUE(testsupport::waitFor(manager->restore()).has_value());
    EXPECT_TRUE(manager->isOffline());
    EXPECT_TRUE(testsupport::waitFor(manager->restore()).has_value());
    EXPECT_FALSE(manager->isOffline());
}

// Kept signed in while offline, then the service refuses the session's proof: the user is signed out, and the
// observers hear it, instead of staying signed in and offline until they sign out by hand.
TEST_F(ManagerSession, ARefusedProofAfterAnOfflineRestoreSignsOut)
{
    expiredIssuedSession();
    identity::ResponseOverride dropped;
    dropped.drop = true;
    core->addOverride("POST", "/api/app-sessions/refresh", dropped);
    auto manager = makeManager();
    ASSERT_TRUE(testsupport::waitFor(manager->restore()).has_value());
    ASSERT_TRUE(manager->isSignedIn());
    ASSERT_TRUE(manager->isOffline());

    core->addOverride("POST", "/api/app-sessions/refresh", answer(400, R"({"error":"invalid_dpop_proof"})"));
    states.clear();
    EXPECT_FALSE(testsupport::waitFor(manager->restore()).has_value());
    EXPECT_EQ(manager->state(), State::signedOut());
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], State::signedOut());
    EXPECT_FALSE(storage->sessionBytes().has_value());
}

TEST_F(ManagerSession, ExpiryIsInclusiveAndMissingOrEmptyRefreshTokens)
{
    // Expiring exactly now counts as expired; without a refresh token it is deleted without a request.
    storage->putSession(storedSession(QStringLiteral("tas_now"), std::nullopt, clock.now()));
    auto manager = makeManager();
    EXPECT_FALSE(testsupport::waitFor(manager->restore()).has_value());
    EXPECT_FALSE(storage->sessionBytes().has_value());
    EXPECT_TRUE(serviceTransport->requests().isEmpty());
    EXPECT_TRUE(states.empty());

    // An empty refresh token is present: it is sent (the service refuses it, not definitively).
    storage->putSession(storedSession(QStringLiteral("tas_now"), QString(), clock.now()));
    ASSERT_TRUE(testsupport::waitFor(manager->restore()).has_value());
    const auto refreshes = requestsTo(QStringLiteral("/api/app-sessions/refresh"));
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_TRUE(bodyOf(refreshes[0]).contains(QStringLiteral("refresh_token")));
    EXPECT_EQ(bodyOf(refreshes[0]).value(QStringLiteral("refresh_token")).toString(), QString());
    EXPECT_TRUE(manager->isOffline());
}

TEST_F(ManagerSession, AnUndecodableItemIsKeptByRestoreAndDeletedBySignOut)
{
    storage->putSessionBytes("{not a session");
    auto manager = makeManager();
    EXPECT_FALSE(testsupport::waitFor(manager->restore()).has_value());
    EXPECT_EQ(storage->sessionBytes(), QByteArray("{not a session"));
    EXPECT_TRUE(states.empty());
    testsupport::waitFor(manager->signOut());
    EXPECT_FALSE(storage->sessionBytes().has_value());
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/sessions/revoke")).isEmpty());
    EXPECT_EQ(manager->state(), State::signedOut());
}

TEST_F(ManagerSession, RecoveryTable)
{
    identity::ResponseOverride dropped;
    dropped.drop = true;
    struct Row {
        const char* name;
        bool hasSession;
        std::optional<identity::ResponseOverride> refreshReply;
        bool remains;
        bool offline;
        bool signedOutAfter;
    };
    const QList<Row> rows {
        {"refreshed", true, std::nullopt, true, false, false},
        {"definitive", true, answer(400, R"({"error":"invalid_grant"})"), false, false, true},
        {"proof refused", true, answer(400, R"({"error":"invalid_dpop_proof"})"), false, false, true},
        {"not definitive", true, dropped, true, true, false},
        {"nothing stored", false, std::nullopt, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storage = std::make_shared<ProgrammableStorage>();
        if (row.hasSession)
            expiredIssuedSession();
        if (row.refreshReply)
            core->addOverride("POST", "/api/app-sessions/refresh", *row.refreshReply);
        auto manager = makeManager();
        EXPECT_EQ(testsupport::waitFor(manager->recoverRejectedSession()), row.remains);
        EXPECT_EQ(manager->isOffline(), row.offline);
        if (row.signedOutAfter) {
            ASSERT_EQ(states.size(), 1u);
            EXPECT_EQ(states[0], State::signedOut());
            EXPECT_FALSE(storage->sessionBytes().has_value());
        } else {
            EXPECT_TRUE(storage->sessionBytes().has_value());
        }
        core->clearOverrides();
    }
}

// The stored key cannot be read (a locked collection): this run signs with a stand-in key, which the service refuses
// for the bound session. That refusal does not end the session; once the key reads again, the refresh works.
TEST_F(ManagerSession, AnUnreadableKeyKeepsTheBoundSessionForALaterRun)
{
    const auto stored = expiredIssuedSession();
    storage->failingReads = {tolvane::DPoPSigner::keyName};
    const int writesBefore = storage->writes;
    auto locked = makeManager();
    const auto account = testsupport::waitFor(locked->restore());
    ASSERT_TRUE(account.has_value());
    EXPECT_TRUE(locked->isOffline());
    EXPECT_EQ(storage->session(), stored);
    EXPECT_EQ(storage->writes, writesBefore) << "neither the key nor the session is written";
    EXPECT_EQ(testsupport::waitFor(locked->recoverRejectedSession()), true);
    EXPECT_EQ(storage->session(), stored);
    locked.reset();

    storage->failingReads.clear();
    auto unlocked = makeManager();
    ASSERT_TRUE(testsupport::waitFor(unlocked->restore()).has_value());
    EXPECT_FALSE(unlocked->isOffline());
    EXPECT_NE(storage->session()->refreshToken, stored.refreshToken);
}

// A session that cannot be read now is neither deleted nor signed out by a recovery.
TEST_F(ManagerSession, RecoveryKeepsASessionItCannotRead)
{
    const auto stored = expiredIssuedSession();
    storage->failingReads = {tolvane::KeychainStorage::Keys::session};
    auto manager = makeManager();
    states.clear();
    EXPECT_TRUE(testsupport::waitFor(manager->recoverRejectedSession()));
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(storage->session(), stored);
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/app-sessions/refresh")).isEmpty());
}

TEST_F(ManagerSession, SignOutRevokesDeletesAndMovesToSignedOut)
{
    auto manager = makeManager();
    signInThrough(*manager);
    const auto stored = storage->session().value();
    std::vector<bool> storedWhileSignedIn;
    auto watch = manager->onStateChange([&](const State&) { storedWhileSignedIn.push_back(storage->session().has_value()); });
    testsupport::waitFor(manager->signOut());
    EXPECT_EQ(manager->state(), State::signedOut());
    EXPECT_FALSE(storage->sessionBytes().has_value());
    const auto revokes = requestsTo(QStringLiteral("/api/sessions/revoke"));
    ASSERT_EQ(revokes.size(), 1);
    EXPECT_EQ(revokes[0].header("Authorization"), "Bearer " + stored.tas.toLatin1());
    // The service revoked the whole family: the refresh token is dead too.
    const auto refreshed = post("/api/app-sessions/refresh",
                                QJsonObject {{"app_slug", "vostrand"}, {"refresh_token", *stored.refreshToken}});
    EXPECT_EQ(refreshed.status, 400);
    EXPECT_EQ(errorOf(refreshed), QStringLiteral("invalid_grant"));
}

TEST_F(ManagerSession, SignOutWhoseDeleteFailsRetriesOnceThenReportsAfterSigningOut)
{
    auto manager = makeManager();
    signInThrough(*manager);
    storage->sessionDeletes = 0;
    storage->failingDeletes = 5;
    try {
        testsupport::waitFor(manager->signOut());
        ADD_FAILURE() << "a failed delete was reported as success";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error, TolvaneError::keychainFailure(tolvane::KeychainStorage::statusLocked));
    }
    EXPECT_EQ(storage->sessionDeletes, 2);
    EXPECT_EQ(manager->state(), State::signedOut());

    // One failure only: the retry deletes it and nothing is reported.
    signInThrough(*manager);
    storage->sessionDeletes = 0;
    storage->failingDeletes = 1;
    testsupport::waitFor(manager->signOut());
    EXPECT_EQ(storage->sessionDeletes, 2);
    EXPECT_FALSE(storage->sessionBytes().has_value());
}

TEST_F(ManagerSession, SignOutKeepsTheOfflineFlag)
{
    expiredIssuedSession();
    identity::ResponseOverride dropped;
    dropped.drop = true;
    core->addOverride("POST", "/api/app-sessions/refresh", dropped);
    auto manager = makeManager();
    testsupport::waitFor(manager->restore());
    ASSERT_TRUE(manager->isOffline());
    testsupport::waitFor(manager->signOut());
    EXPECT_TRUE(manager->isOffline());
}

TEST_F(ManagerSession, ALateRefreshNeverBringsBackOrOverwritesASession)
{
    // The refresh reply is held back while the user signs out, or signs in again; then it arrives.
    enum class Meanwhile { signOut, signIn };
    for (const Meanwhile meanwhile : {Meanwhile::signOut, Meanwhile::signIn}) {
        SCOPED_TRACE(meanwhile == Meanwhile::signOut ? "sign-out" : "sign-in");
        storage = std::make_shared<ProgrammableStorage>();
        expiredIssuedSession();
        std::function<void()> release;
        holdRefreshAnswers(release);

        auto manager = makeManager();
        std::optional<std::optional<tolvane::TolvaneAccount>> restored;
        // The closure must outlive its coroutine, which reaches the captures through it.
        auto restoreInBackground = [&]() -> QCoro::Task<void> {
            auto task = manager->restore();
            auto value = co_await task;
            restored = value;
        };
        auto restoring = restoreInBackground();
        while (!release)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        std::optional<tolvane::StoredSession> newSession;
        if (meanwhile == Meanwhile::signOut) {
            testsupport::waitFor(manager->signOut());
        } else {
            signInThrough(*manager);
            newSession = storage->session();
        }
        const auto stateBefore = manager->state();
        release();
        while (!restored)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

        EXPECT_FALSE(restored->has_value());
        EXPECT_EQ(manager->state(), stateBefore);
        EXPECT_FALSE(manager->isOffline());
        EXPECT_EQ(storage->session(), newSession);
        core->clearOverrides();
    }
}

// From the quit's first step no refresh starts: a restore of an expired session (the launch's, its keyring read
// answered during the quit) and a request that would refresh end as when offline and send no refresh, so the stored
// token stays unspent, and the next launch refreshes it.
TEST_F(ManagerSession, AfterRefusingRefreshesTheStoredTokenIsKeptForTheNextLaunch)
{
    const auto stored = expiredIssuedSession();
    auto manager = makeManager();
    manager->refuseRefreshes();
    const auto account = testsupport::waitFor(manager->restore());
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(*account, stored.account);
    EXPECT_EQ(manager->state(), State::signedIn(stored.account));
    EXPECT_TRUE(manager->isOffline());
    EXPECT_TRUE(testsupport::waitFor(manager->recoverRejectedSession()));
    EXPECT_THROW(testsupport::waitFor(manager->getAppDataToken()), TolvaneError);
    EXPECT_FALSE(manager->isRefreshing());
    const auto left = manager->settleForQuit(std::chrono::steady_clock::now() + 30s);
    EXPECT_FALSE(left.refresh || left.storage);
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/app-sessions/refresh")).isEmpty());
    EXPECT_EQ(storage->session(), stored);
    manager.reset();

    clock.set(clock.now() + 24h);
    auto next = makeManager();
    const auto restored = testsupport::waitFor(next->restore());
    ASSERT_TRUE(restored.has_value()) << "the stored token was spent";
    EXPECT_FALSE(next->isOffline());
    EXPECT_NE(storage->session()->refreshToken, stored.refreshToken);
}

// A refresh on the wire when refreshes are refused is still answered: the restore takes the new session in and the
// quit's wait sees its rotation stored.
TEST_F(ManagerSession, ARefreshOnTheWireWhenRefreshesAreRefusedIsStillTakenIn)
{
    const auto stored = expiredIssuedSession();
    std::function<void()> answerRefresh;
    holdRefreshAnswers(answerRefresh);
    auto manager = makeManager();
    auto restoring = manager->restore();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(answerRefresh); }, 30000));

    manager->refuseRefreshes();
    QTimer::singleShot(0, [&] { answerRefresh(); });
    const auto left = manager->settleForQuit(std::chrono::steady_clock::now() + 30s);
    EXPECT_FALSE(left.refresh || left.storage);
    const auto rotated = storage->session();
    ASSERT_TRUE(rotated.has_value());
    EXPECT_NE(rotated->refreshToken, stored.refreshToken) << "the rotation was not stored";
    const auto account = testsupport::waitFor(std::move(restoring));
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(manager->state(), State::signedIn(*account));
    EXPECT_FALSE(manager->isOffline());
    EXPECT_EQ(requestsTo(QStringLiteral("/api/app-sessions/refresh")).size(), 1);
}

TEST_F(ManagerSession, AppDataTokenNeedsAStoredSession)
{
    auto manager = makeManager();
    EXPECT_THROW(testsupport::waitFor(manager->getAppDataToken()), TolvaneError);
    signInThrough(*manager);
    EXPECT_TRUE(testsupport::waitFor(manager->getAppDataToken()).startsWith(QStringLiteral("tad_")));
}

TEST_F(ManagerSession, LaunchRoutes)
{
    using Route = TolvaneAccountManager::LaunchRoute;
    EXPECT_EQ(TolvaneAccountManager::route({false, std::nullopt}), Route::signIn);
    EXPECT_EQ(platform::rawValue(TolvaneAccountManager::route({false, std::nullopt})), QStringLiteral("sign_in"));
    EXPECT_EQ(platform::rawValue(Route::app), QStringLiteral("app"));
    EXPECT_FALSE(platform::fromRawValue<Route>(u"offline").has_value());
    storage->putSession(storedSession(QStringLiteral("tas_valid"), std::nullopt, clock.now() + 1h));
    auto manager = makeManager();
    const auto [route, verification] = testsupport::waitFor(manager->launchRoute());
    EXPECT_EQ(route, Route::app);
    EXPECT_TRUE(verification.isSignedIn);
}

TEST_F(ManagerSession, WithoutASignerNoProofIsMade)
{
    auto deps = dependencies();
    deps.signer = [](tolvane::TolvaneAccountDataStorage&, std::shared_ptr<const platform::Clock>)
        -> std::shared_ptr<const tolvane::DPoPSigner> { throw TolvaneError::dpopUnavailable(QStringLiteral("x")); };
    TolvaneAccountManager manager(config(), deps);
    EXPECT_FALSE(manager.dpopThumbprint().has_value());
    EXPECT_FALSE(manager.generateDPoPProof(QUrl(QStringLiteral("https://h/x")), QStringLiteral("POST"), std::nullopt)
                     .has_value());
}

TEST_F(ManagerSession, ANewAccountNeverWaitsOnTheOldAccountsRefresh)
{
    // The old account's refresh is still under way when the user signs in again; the new account's own refresh must
    // go out with its own token instead of joining the old flight (and receiving the old account's session).
    expiredIssuedSession();
    std::function<void()> release;
    holdRefreshAnswers(release);
    auto manager = makeManager();
    auto oldRestore = [&]() -> QCoro::Task<void> {
        auto task = manager->restore();
        co_await task;
    };
    auto restoring = oldRestore();
    while (!release)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    signInThrough(*manager);
    const auto fresh = storage->session().value();
    std::optional<bool> recovered;
    auto recover = [&]() -> QCoro::Task<void> {
        auto task = manager->recoverRejectedSession();
        const bool remains = co_await task;
        recovered = remains;
    };
    auto recovering = recover();
    // Bounded by rounds, not by time: the storage work runs on the manager's own thread, however loaded the machine is.
    for (int round = 0; round < 500 && !recovered; ++round) {
        platform::JobThread::settleAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(recovered, std::optional<bool>(true)) << "the new account's refresh waited on the old one";
    const auto refreshes = requestsTo(QStringLiteral("/api/app-sessions/refresh"));
    ASSERT_EQ(refreshes.size(), 2);
    EXPECT_EQ(bodyOf(refreshes[1]).value(QStringLiteral("refresh_token")).toString(), *fresh.refreshToken);
    EXPECT_EQ(storage->session()->account, fresh.account);
    release();
    // The old restore ends here too: its refresh must not resume in a later test, after this fixture is gone.
    while (!recovered || !restoring.isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What the quit names of the keyring calls still under way at its deadline: the launch's read (the device key, the
// stored session) is told from a write (a rotation not stored), since only the write loses anything.
TEST_F(ManagerSession, TheKeyringCallsLeftAtTheQuitAreToldByKind)
{
    using Call = testsupport::HeldStorage::Call;
    const QString sessionKey = tolvane::KeychainStorage::Keys::session;
    struct Row {
        const char* name;
        bool expired; // the stored session needs a refresh, whose rotation is written
        testsupport::HeldStorage::Which held;
        bool launchRead;
        bool writes;
    };
    const Row rows[] = {
        {"the whole keyring held from the device key's read", false, {}, true, false},
        {"the stored session's read held", false,
         [&](Call call, const QString& key) { return call == Call::read && key == sessionKey; }, true, false},
        {"the rotation's write held", true,
         [&](Call call, const QString& key) { return call == Call::write && key == sessionKey; }, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.expired)
            expiredIssuedSession();
        auto keyring = std::make_shared<testsupport::HeldStorage>(storage, true, row.held);
        auto deps = dependencies();
        deps.storage = keyring;
        auto manager = std::make_unique<TolvaneAccountManager>(config(), std::move(deps));
        auto restoring = manager->restore();
        ASSERT_TRUE(testsupport::waitUntil([&keyring] { return keyring->waiting() == 1; }, 30000));

        const auto left = manager->settleForQuit(std::chrono::steady_clock::now() + 50ms);
        EXPECT_FALSE(left.refresh);
        EXPECT_TRUE(left.storage);
        EXPECT_EQ(left.launchRead, row.launchRead);
        EXPECT_FALSE(left.reads);
        EXPECT_EQ(left.writes, row.writes);

        keyring->release();
        testsupport::waitFor(std::move(restoring));
        EXPECT_TRUE(platform::JobThread::settleAll(std::chrono::steady_clock::now() + 30s).empty());
        manager.reset();
    }
}
