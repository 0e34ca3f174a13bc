// The account's start over a keyring that has not answered yet (a prompt, a slow Secret Service): nothing waits for it
// on the GUI thread, the account says it is restoring meanwhile, and the answer arrives on the GUI thread.
#include "AccountFixture.h"

#include "support/WaitUntil.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

using namespace accounttest;
using namespace std::chrono_literals;

namespace {

// The fixture's storage behind a gate that holds every call until the test opens it, as an unanswered prompt does;
// records the threads that called. Bounded: on a GUI thread that waits here, the test fails instead of hanging.
class GatedStorage final : public tolvane::TolvaneAccountDataStorage {
public:
    explicit GatedStorage(std::shared_ptr<tolvane::TolvaneAccountDataStorage> inner)
        : m_inner(std::move(inner))
    {
    }

    void open()
    {
        const std::lock_guard held(m_lock);
        m_open = true;
        m_opened.notify_all();
    }
    int answered() const
    {
        const std::lock_guard held(m_lock);
        return m_answered;
    }
    int callsOnGuiThread() const
    {
        const std::lock_guard held(m_lock);
        return m_onGuiThread;
    }

    void setData(const QByteArray& data, const QString& key) override
    {
        pass();
        m_inner->setData(data, key);
    }
    ReadResult readData(const QString& key) const override
    {
        pass();
        return m_inner->readData(key);
    }
    void deleteData(const QString& key) override
    {
        pass();
        m_inner->deleteData(key);
    }

private:
    void pass() const
    {
        std::unique_lock held(m_lock);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++m_onGuiThread;
        m_opened.wait_for(held, 5s, [this] { return m_open; });
        ++m_answered;
    }

    std::shared_ptr<tolvane::TolvaneAccountDataStorage> m_inner;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_opened;
    bool m_open = false;
    mutable int m_answered = 0;
    mutable int m_onGuiThread = 0;
};

} // namespace

TEST_F(AccountFixture, TheLaunchRestoresOffTheGuiThreadAndSaysSoMeanwhile)
{
    storage->putSession(storedSession(QStringLiteral("tas_stored"), QStringLiteral("tar_x"), clock.now() + 1h));
    auto gated = std::make_shared<GatedStorage>(storage);
    auto value = accountDependencies();
    value.manager.storage = gated;
    service = std::make_unique<AccountSessionService>(std::move(value));
    std::vector<QThread*> mirroredOn;
    QObject::connect(service.get(), &vostrand::Account::tolvaneAccountIDChanged, service.get(),
                     [&] { mirroredOn.push_back(QThread::currentThread()); });
    service->start();

    // Made and started while the keyring has answered nothing: the device key and the session wait for it.
    EXPECT_EQ(gated->answered(), 0);
    EXPECT_TRUE(service->isRestoring());
    EXPECT_EQ(service->tolvaneAccountID(), QString());
    EXPECT_FALSE(service->manager().storedSession().has_value());

    gated->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service->isRestoring(); }, 30000));
    EXPECT_EQ(service->tolvaneAccountID(), QStringLiteral("ta_stored"));
    EXPECT_EQ(service->manager().storedSession().value().tas, QStringLiteral("tas_stored"));
    EXPECT_TRUE(service->manager().dpopThumbprint().has_value());
    EXPECT_EQ(mirroredOn, std::vector<QThread*> {QCoreApplication::instance()->thread()});
    EXPECT_GE(gated->answered(), 2); // the device key, then the session
    EXPECT_EQ(gated->callsOnGuiThread(), 0);
}

// The keyring answers the launch only after the quit's first step, and the stored session has expired: the account
// keeps it unrefreshed for the next launch (a refresh now would spend its token with nobody left to store the new
// one), signs in with it meanwhile, and says so in the log.
TEST_F(AccountFixture, ARestoreAnsweredAfterTheQuitsFirstStepKeepsTheExpiredSessionForTheNextLaunch)
{
    auto issuing = makeManager();
    signInThrough(*issuing);
    issuing.reset();
    const tolvane::StoredSession stored = storage->session().value();
    clock.set(stored.expiresAt + 1h);
    auto gated = std::make_shared<GatedStorage>(storage);
    auto value = accountDependencies();
    value.manager.storage = gated;
    service = std::make_unique<AccountSessionService>(std::move(value));
    service->start();
    ASSERT_TRUE(service->isRestoring());

    service->refuseRefreshes();
    gated->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service->isRestoring(); }, 30000));
    EXPECT_EQ(service->tolvaneAccountID(), stored.account.tolvaneAccountId.raw);
    EXPECT_TRUE(service->manager().isOffline());
    EXPECT_TRUE(requestsTo(QStringLiteral("/api/app-sessions/refresh")).isEmpty());
    EXPECT_EQ(storage->session(), stored);
    const LogLine kept {vostrand::LogLevel::info, QStringLiteral("auth"),
                        QStringLiteral("restore: the stored session had expired and the app is quitting: kept, not "
                                       "refreshed, for the next launch")};
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kept), 1);
}

// With the account off nothing is read, so there is nothing to wait for.
TEST_F(AccountFixture, WithTheAccountOffTheLaunchIsNotRestoring)
{
    auto value = accountDependencies();
    value.identityURL = QUrl();
    service = std::make_unique<AccountSessionService>(std::move(value));
    service->start();
    EXPECT_FALSE(service->isRestoring());
}
