// A quit while a token refresh is on the wire, over the reference service's core in process: the service spends the
// stored refresh token when it answers, so the quit must take that answer in and write its rotation, or the next
// launch presents a spent token and the service revokes the whole session family.
#include "TolvaneAccount/signin/ManagerFixture.h"
#include "Vostrand/shell/QuitSettlement.h"

#include "Platform/JobThread.h"
#include "support/HeldStorage.h"
#include "support/WaitUntil.h"

#include <QTimer>

using namespace signintest;
using namespace std::chrono_literals;
using vostrand::QuitSettlement;

namespace {

// The fixture's storage, whose session writes wait while held, as behind a keyring prompt no one answers.
std::shared_ptr<testsupport::HeldStorage> holdingSessionWrites(std::shared_ptr<ProgrammableStorage> inner)
{
    using Call = testsupport::HeldStorage::Call;
    return std::make_shared<testsupport::HeldStorage>(std::move(inner), false, [](Call call, const QString& key) {
        return call == Call::write && key == tolvane::KeychainStorage::Keys::session;
    });
}

class QuitSettlementTest : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        // The quit waits for every job thread of the process: those of earlier tests in this process finish first.
        ASSERT_TRUE(platform::JobThread::settleAll(std::chrono::steady_clock::now() + 60s).empty());
    }

    void TearDown() override
    {
        endTheLaunch();
        ManagerFixture::TearDown();
    }

    // The launch's restore ends here, its refresh answered and its writes let through: none of it may resume after
    // this fixture is gone.
    void endTheLaunch()
    {
        answer();
        heldWrites->release();
        EXPECT_TRUE(testsupport::waitUntil([this] { return !restoring || restoring->isReady(); }, 30000));
        restoring.reset();
        manager.reset();
        core->clearOverrides();
        warnings.clear();
    }

    // A session the service issued, its expiry passed; then a launch whose restore has the refresh on the wire: the
    // service has spent the stored refresh token, and its answer waits until answerRefresh() runs.
    void launchWithARefreshOnTheWire()
    {
        auto issuing = makeManager();
        signInThrough(*issuing);
        issuing.reset();
        spent = storage->session().value();
        clock.set(spent.expiresAt + 1s);

        core->setDelayRunner(
            [this](std::chrono::milliseconds, std::function<void()> run) { answerRefresh = std::move(run); });
        identity::ResponseOverride slow;
        slow.delay = 30s;
        core->addOverride("POST", "/api/app-sessions/refresh", slow);

        auto deps = dependencies();
        deps.storage = heldWrites;
        manager = std::make_unique<TolvaneAccountManager>(config(), std::move(deps));
        restoring.emplace(manager->restore());
        ASSERT_TRUE(testsupport::waitUntil([this] { return bool(answerRefresh); }, 30000));
        ASSERT_TRUE(manager->isRefreshing());
    }

    // The service's answer to the refresh on the wire, once.
    void answer()
    {
        if (answerRefresh)
            std::exchange(answerRefresh, nullptr)();
    }

    // The quit, after the application's event loop; what it logged.
    bool quit(std::chrono::milliseconds within)
    {
        return QuitSettlement::settle(manager.get(), std::chrono::steady_clock::now() + within,
                                      [this](const QString& message) { warnings.append(message); });
    }

    std::shared_ptr<testsupport::HeldStorage> heldWrites = holdingSessionWrites(storage);
    tolvane::StoredSession spent;
    std::function<void()> answerRefresh;
    std::unique_ptr<TolvaneAccountManager> manager;
    std::optional<QCoro::Task<std::optional<tolvane::TolvaneAccount>>> restoring;
    QStringList warnings;
};

} // namespace

TEST_F(QuitSettlementTest, AQuitDuringARefreshWritesItsRotationAndTheNextLaunchStaysSignedIn)
{
    launchWithARefreshOnTheWire();
    // The service answers once the quit has begun: only the quit's own wait can take the answer in.
    QTimer answering;
    answering.setSingleShot(true);
    QObject::connect(&answering, &QTimer::timeout, [this] { answer(); });
    answering.start(0);
    EXPECT_TRUE(quit(60s));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    // The process ends here, and an answer it did not take in goes with it: what the storage holds now is what the
    // next launch finds.
    answering.stop();
    manager.reset();
    const auto stored = storage->session();
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->refreshToken.has_value());
    EXPECT_NE(stored->refreshToken->toStdString(), spent.refreshToken.value().toStdString())
        << "the quit dropped the rotation";

    // The next launch, its session expired as well: it refreshes with the stored token and stays signed in. With the
    // spent one the service would have revoked the session family.
    core->clearOverrides();
    clock.set(stored->expiresAt + 1s);
    auto next = makeManager();
    const auto account = testsupport::waitFor(next->restore());
    ASSERT_TRUE(account.has_value()) << "the next launch was signed out";
    EXPECT_EQ(*account, stored->account);
    EXPECT_FALSE(next->isOffline());
}

// What does not finish by the deadline is logged, and the quit still ends: the caller then ends the process.
TEST_F(QuitSettlementTest, WhatDoesNotFinishByTheDeadlineIsLoggedAndTheQuitEnds)
{
    struct Row {
        const char* name;
        bool serviceAnswers;  // the refresh's answer arrives during the quit
        bool keyringAnswers;  // the rotation's write comes back
        const char* logged;   // the warning's text
    };
    const Row rows[] = {
        {"the service does not answer", false, true, "Quitting with a session refresh unanswered"},
        {"the keyring does not answer the rotation", true, false, "Quitting with a call unanswered on account storage"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        launchWithARefreshOnTheWire();
        if (!row.keyringAnswers)
            heldWrites->hold();
        if (row.serviceAnswers)
            QTimer::singleShot(0, [this] { answer(); });

        EXPECT_FALSE(quit(2s));
        ASSERT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
        EXPECT_TRUE(warnings.front().startsWith(QLatin1String(row.logged))) << warnings.front().toStdString();
        // Nothing is written over the stored session in the meantime: it is the spent one still.
        EXPECT_EQ(storage->session()->refreshToken.value().toStdString(), spent.refreshToken.value().toStdString());
        endTheLaunch();
    }
}
