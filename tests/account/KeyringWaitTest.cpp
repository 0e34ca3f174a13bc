// The onboarding sheet over a keyring that does not answer (a prompt no one sees, a hung or stopped Secret Service):
// past its limit the sheet names the keyring instead of "Signing in" and offers no control that would do nothing;
// when the keyring answers, however late and whatever it answers, the sheet goes on by itself. Time moves by hand.
#include "AccountFixture.h"
#include "Platform/JobThread.h"

#include "Vostrand/account/LoginFirstFlowModel.h"
#include "support/HeldStorage.h"
#include "support/ManualOneShotTimer.h"
#include "support/WaitUntil.h"

#include <QSignalSpy>

using namespace accounttest;
using testsupport::HeldStorage;
using namespace std::chrono_literals;
using Phase = tolvane::TolvaneSignInPhase;
using vostrand::LogLevel;

namespace {

const Phase kNamesTheKeyring = Phase::busy(vostrand::Account::waitingForKeyringText);
const QString kNoAnswerAfter5s = QStringLiteral("keyring did not answer within 5.0 s; the call ended without an answer "
                                                "(it timed out, or the Secret Service went away)");

// The fixture's storage with every read failing as a keyring read fails, with the status it gives (none: reads go
// through).
class FailingReads final : public tolvane::TolvaneAccountDataStorage {
public:
    FailingReads(std::shared_ptr<tolvane::TolvaneAccountDataStorage> inner, std::optional<std::int32_t> failure)
        : m_inner(std::move(inner))
        , m_failure(failure)
    {
    }

    void setData(const QByteArray& data, const QString& key) override { m_inner->setData(data, key); }
    ReadResult readData(const QString& key) const override
    {
        if (m_failure)
            return {ReadStatus::failed, {}, *m_failure};
        return m_inner->readData(key);
    }
    void deleteData(const QString& key) override { m_inner->deleteData(key); }
    void deleteDataReporting(const QString& key) override { m_inner->deleteDataReporting(key); }

private:
    std::shared_ptr<tolvane::TolvaneAccountDataStorage> m_inner;
    std::optional<std::int32_t> m_failure;
};

class KeyringWait : public AccountFixture {
protected:
    ~KeyringWait() override
    {
        held->release();
        if (service)
            platform::JobThread::settleAll(std::chrono::steady_clock::now() + 5s);
    }

    // The service as the application makes it, over the held keyring and a limit of 5 s on timers the test moves,
    // and the sheet's model over it.
    void open()
    {
        auto value = accountDependencies();
        value.manager.storage = held;
        value.keyringAnswerLimit = 5s;
        value.timers = timers->factory();
        service = std::make_unique<AccountSessionService>(std::move(value));
        service->start();
        vostrand::LoginFirstFlowModel::Dependencies flowDependencies;
        flowDependencies.account = service.get();
        flowDependencies.window = [this] { return &window; };
        flow = std::make_unique<vostrand::LoginFirstFlowModel>(vostrand::LoginFirstStep::signIn, flowDependencies);
    }

    // A keyring call waits inside the storage, and the service has heard of it.
    bool keyringCallWaits()
    {
        return testsupport::waitUntil([this] { return held->waiting() > 0 && timers->pending() > 0; }, 30000);
    }

    // Time passes for the limit's timers and for the clock the log line reads.
    void pass(std::chrono::milliseconds by)
    {
        clock.advance(by);
        timers->advance(by);
    }

    std::vector<LogLine> keyringLines() const
    {
        std::vector<LogLine> found;
        for (const LogLine& line : lines) {
            if (line.message.startsWith(QLatin1String("keyring")))
                found.push_back(line);
        }
        return found;
    }

    // A fresh profile's launch: the restore waits on the keyring; the sheet says "Signing in" for the limit's length,
    // then names the keyring, with no cancel (there is no sign-in to cancel, and a keyring call cannot be ended).
    void launchUntilTheSheetNamesTheKeyring()
    {
        open();
        ASSERT_TRUE(keyringCallWaits());
        EXPECT_TRUE(service->isRestoring());
        EXPECT_EQ(flow->signInPhase(), Phase::busy());
        EXPECT_FALSE(flow->hasCancel());

        pass(4900ms);
        EXPECT_EQ(flow->signInPhase(), Phase::busy()) << "not before the limit";
        EXPECT_TRUE(keyringLines().empty());

        pass(100ms);
        EXPECT_TRUE(service->isWaitingForKeyring());
        EXPECT_EQ(flow->signInPhase(), kNamesTheKeyring);
        EXPECT_FALSE(flow->hasCancel());
        const std::vector<LogLine> expected {{LogLevel::warn, QStringLiteral("auth"),
                                              QStringLiteral("keyring has not answered for 5.0 s; waiting for it (a "
                                                             "prompt may be open, or the Secret Service is stuck)")}};
        EXPECT_EQ(keyringLines(), expected);
    }

    std::unique_ptr<testsupport::ManualOneShotTimers> timers = std::make_unique<testsupport::ManualOneShotTimers>();
    std::shared_ptr<HeldStorage> held = std::make_shared<HeldStorage>(storage);
    std::unique_ptr<vostrand::LoginFirstFlowModel> flow;
};

} // namespace

TEST_F(KeyringWait, AKeyringThatAnswersAfter20sIsNamedAfterTheLimitAndTheSheetGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(launchUntilTheSheetNamesTheKeyring());
    pass(15s);
    EXPECT_EQ(flow->signInPhase(), kNamesTheKeyring);

    held->release();
    ASSERT_TRUE(testsupport::waitUntil([this] { return !service->isRestoring(); }, 30000));
    EXPECT_FALSE(service->isWaitingForKeyring());
    EXPECT_EQ(flow->signInPhase(), Phase::ready()) << "the buttons work again";
    ASSERT_EQ(keyringLines().size(), 2u);
    EXPECT_EQ(keyringLines().back(),
              (LogLine {LogLevel::info, QStringLiteral("auth"), QStringLiteral("keyring answered after 20.0 s")}));

    QSignalSpy completed(flow.get(), &vostrand::LoginFirstFlowModel::completed);
    flow->signIn(QStringLiteral("google"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return completed.size() == 1; }, 30000)) << "and a tap signs in";
}

TEST_F(KeyringWait, AKeyringThatNeverAnswersStaysNamed)
{
    ASSERT_NO_FATAL_FAILURE(launchUntilTheSheetNamesTheKeyring());
    pass(1h);
    EXPECT_EQ(flow->signInPhase(), kNamesTheKeyring);
    EXPECT_FALSE(flow->hasCancel());
    EXPECT_TRUE(service->isRestoring());
    EXPECT_EQ(keyringLines().size(), 1u) << "no answer is logged";
}

// A sign-in whose session write waits on the keyring: "Signing in" with a cancel until the limit, then the keyring
// named and no cancel (it could not end the call); the end of the call ends the sign-in: stored and done, or failed
// (as a write the Secret Service never answers fails once D-Bus gives up) with the failure's sentence and the buttons
// usable again, never an endless spinner.
TEST_F(KeyringWait, ASignInHeldByTheKeyringSaysSoAndEndsWithItsAnswer)
{
    struct Case {
        const char* name;
        bool refuses;
        QString logged;
    };
    for (const Case& c : {Case {"stores", false, QStringLiteral("keyring answered after 5.0 s")},
                          Case {"fails without an answer", true, kNoAnswerAfter5s}}) {
        SCOPED_TRACE(c.name);
        storage = std::make_shared<ProgrammableStorage>();
        held = std::make_shared<HeldStorage>(storage, false);
        timers = std::make_unique<testsupport::ManualOneShotTimers>();
        flow.reset();
        service.reset();
        lines.clear();
        open();
        ASSERT_TRUE(testsupport::waitUntil([this] { return !service->isRestoring(); }, 30000));
        storage->failWrites = c.refuses;
        held->hold();

        QSignalSpy completed(flow.get(), &vostrand::LoginFirstFlowModel::completed);
        flow->signIn(QStringLiteral("google"));
        ASSERT_TRUE(keyringCallWaits());
        EXPECT_EQ(flow->signInPhase(), Phase::busy());
        EXPECT_TRUE(flow->hasCancel());
        pass(5s);
        EXPECT_EQ(flow->signInPhase(), kNamesTheKeyring);
        EXPECT_FALSE(flow->hasCancel());

        held->release();
        ASSERT_TRUE(testsupport::waitUntil([this] { return !flow->isWorking(); }, 30000));
        EXPECT_FALSE(service->isWaitingForKeyring());
        if (c.refuses) {
            EXPECT_EQ(flow->signInPhase(), Phase::error(QStringLiteral("Couldn't read your stored sign-in (-25291).")));
            EXPECT_EQ(completed.size(), 0);
        } else {
            EXPECT_EQ(completed.size(), 1);
            EXPECT_EQ(service->tolvaneAccountID().isEmpty(), false);
        }
        EXPECT_EQ(keyringLines().back().message, c.logged);
    }
}

// The launch's read ends 20 s late in each way a keyring call ends; only an answer (a refusal is one) is logged as
// one: a call that D-Bus gave up on while the Secret Service stayed stopped is not.
TEST_F(KeyringWait, TheLineAtTheEndOfAWaitSaysHowTheCallEnded)
{
    using tolvane::KeychainStorage;
    const struct {
        const char* name;
        std::optional<std::int32_t> readFailure; // none: the read answers
        LogLine logged;
    } cases[] {
        {"answers", std::nullopt, {LogLevel::info, QStringLiteral("auth"), QStringLiteral("keyring answered after 20.0 s")}},
        {"times out", KeychainStorage::statusNoSecretService,
         {LogLevel::warn, QStringLiteral("auth"),
          QStringLiteral("keyring did not answer within 20.0 s; the call ended without an answer (it timed out, or the "
                         "Secret Service went away)")}},
        {"refuses", KeychainStorage::statusLocked,
         {LogLevel::info, QStringLiteral("auth"),
          QStringLiteral("keyring answered after 20.0 s: refused (the collection is locked, or its unlock prompt was "
                         "dismissed)")}},
        {"fails", KeychainStorage::statusOther,
         {LogLevel::warn, QStringLiteral("auth"), QStringLiteral("keyring call failed after 20.0 s")}},
        {"fails, the storage cannot tell why", 0,
         {LogLevel::warn, QStringLiteral("auth"), QStringLiteral("keyring call failed after 20.0 s")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        held->release();
        flow.reset();
        service.reset();
        platform::JobThread::settleAll(std::chrono::steady_clock::now() + 5s);
        storage = std::make_shared<ProgrammableStorage>();
        held = std::make_shared<HeldStorage>(std::make_shared<FailingReads>(storage, c.readFailure));
        timers = std::make_unique<testsupport::ManualOneShotTimers>();
        lines.clear();

        ASSERT_NO_FATAL_FAILURE(launchUntilTheSheetNamesTheKeyring());
        pass(15s);
        held->release();
        ASSERT_TRUE(testsupport::waitUntil([this] { return !service->isRestoring(); }, 30000));
        EXPECT_FALSE(service->isWaitingForKeyring());
        ASSERT_EQ(keyringLines().size(), 2u);
        EXPECT_EQ(keyringLines().back(), c.logged);
    }
}
