/*
 * Drives the permission service through fakes for its probe, its recheck timer and its activation
 * source, so that no test waits for real time. The service owns the fakes, while the state they
 * write lives in the test fixture, where tests change the answer and read what was called. A test
 * creates the service, starts monitoring, then fires the stored tick or activation handler by
 * hand. Two tests use real parts instead: the default service, and the activation source fed with
 * an application event.
 */
#include "Vostrand/scanning/PermissionService.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vostrand;

namespace {

// Kept outside the probe because the service takes ownership of the probe. Tests can flip the
// answers after creation and count how often access was really checked.
struct ProbeState {
    bool granted = false;
    bool translocated = false;
    int probes = 0;
};

class FakeProbe final : public PermissionProbe {
public:
    explicit FakeProbe(ProbeState& state)
        : m_state(state)
    {
    }
    bool hasFullDiskAccess() override
    {
        ++m_state.probes;
        return m_state.granted;
    }
    bool isTranslocated() override { return m_state.translocated; }

private:
    ProbeState& m_state;
};

struct TimerState {
    bool active = false;
    std::chrono::milliseconds interval {0};
    std::function<void()> tick;
};

class FakeTimer final : public RecheckTimer {
public:
    explicit FakeTimer(TimerState& state)
        : m_state(state)
    {
    }
    // Starting again replaces the interval and the callback, so this state holds one timer at
    // most.
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        m_state = {true, interval, std::move(tick)};
    }
    // Resetting the state also destroys the stored tick, which may be the very function now
    // running. That is why the tick is fired from a copy.
    void stop() override { m_state = {}; }
    bool isActive() const override { return m_state.active; }

private:
    TimerState& m_state;
};

struct ActivationState {
    std::function<void()> handler;
    int observeCalls = 0;
};

class FakeActivation final : public ActivationSource {
public:
    explicit FakeActivation(ActivationState& state)
        : m_state(state)
    {
    }
    void observe(std::function<void()> handler) override
    {
        // Counted apart from the handler, since stopping clears the handler but leaves the count,
        // and a test can then show that observing never began.
        ++m_state.observeCalls;
        m_state.handler = std::move(handler);
    }
    void stopObserving() override { m_state.handler = nullptr; }
    // The stored handler is itself the flag, so there is no second value to keep in step.
    bool isObserving() const override { return static_cast<bool>(m_state.handler); }

private:
    ActivationState& m_state;
};

// A copy, as the real timer does: the tick may stop the timer and drop the stored function while it runs.
void fire(const std::function<void()>& callback)
{
    // A fatal assertion leaves only this helper. The calling test goes on and its later
    // expectations run as well.
    ASSERT_TRUE(callback);
    const auto copy = callback;
    copy();
}

// The states are fixture members and the service is a local of each test, so the service and its
// fakes are destroyed before the states they refer to.
class PermissionServiceTest : public testing::Test {
protected:
    ProbeState probe;
    TimerState timer;
    ActivationState activation;

    std::unique_ptr<PermissionService> make()
    {
        return std::make_unique<PermissionService>(std::make_unique<FakeProbe>(probe),
                                                   std::make_unique<FakeTimer>(timer),
                                                   std::make_unique<FakeActivation>(activation));
    }
};

TEST_F(PermissionServiceTest, WithAccessAtCreationMonitoringStartsNothing)
{
    probe.granted = true;
    const auto service = make();

    EXPECT_TRUE(service->hasFullDiskAccess());
    EXPECT_TRUE(service->property("hasFullDiskAccess").toBool());
    service->startMonitoring();
    EXPECT_FALSE(timer.active);
    EXPECT_EQ(activation.observeCalls, 0);
    EXPECT_FALSE(service->isMonitoring());
}

TEST_F(PermissionServiceTest, StartingTwiceLeavesOneTimerAndOneObserver)
{
    const auto service = make();
    ASSERT_FALSE(service->hasFullDiskAccess());

    service->startMonitoring();
    service->startMonitoring();

    EXPECT_TRUE(timer.active);
    EXPECT_EQ(timer.interval, std::chrono::milliseconds(1500));
    EXPECT_TRUE(activation.handler);
    // Creating the service already probes once, so the tick is measured as a difference and not as
    // an absolute count.
    const int before = probe.probes;
    fire(timer.tick);
    EXPECT_EQ(probe.probes, before + 1) << "one tick, one probe";
    EXPECT_TRUE(service->isMonitoring()) << "still denied: keeps checking";
}

TEST_F(PermissionServiceTest, AccessGrantedInTheBackgroundIsSeenAtTheNextTick)
{
    const auto service = make();
    QSignalSpy changed(service.get(), &PermissionService::hasFullDiskAccessChanged);
    service->startMonitoring();

    // A tick that finds access still denied must not notify, so the signal count stays at zero
    // until the answer changes.
    fire(timer.tick);
    EXPECT_EQ(changed.count(), 0);

    probe.granted = true;
    fire(timer.tick);

    EXPECT_TRUE(service->hasFullDiskAccess());
    EXPECT_EQ(changed.count(), 1);
    // The tick that finds access ends both ways of checking, the timer and the observer.
    EXPECT_FALSE(timer.active);
    EXPECT_FALSE(activation.handler);
}

TEST_F(PermissionServiceTest, AccessGrantedAndSwitchingBackIsSeenAtActivation)
{
    const auto service = make();
    QSignalSpy changed(service.get(), &PermissionService::hasFullDiskAccessChanged);
    service->startMonitoring();

    probe.granted = true;
    // No tick is fired here, so the change can only have been seen through the activation handler.
    fire(activation.handler);

    EXPECT_TRUE(service->hasFullDiskAccess());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(service->isMonitoring());
    service->startMonitoring();
    EXPECT_FALSE(service->isMonitoring()) << "nothing to wait for once access is there";
}

TEST_F(PermissionServiceTest, RefreshNotifiesOnlyChangesAndNeverTouchesMonitoring)
{
    const auto service = make();
    QSignalSpy changed(service.get(), &PermissionService::hasFullDiskAccessChanged);
    service->startMonitoring();

    EXPECT_FALSE(service->refresh());
    EXPECT_EQ(changed.count(), 0);

    probe.granted = true;
    EXPECT_TRUE(service->refresh());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(service->isMonitoring()) << "only checkAccess ends the monitoring";

    // The signal follows changes in both directions: the grant made the count 1 and the loss makes
    // it 2. A check that finds access denied leaves monitoring running.
    probe.granted = false;
    EXPECT_FALSE(service->checkAccess());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(service->isMonitoring());
}

TEST_F(PermissionServiceTest, StopMonitoringIsHarmlessWhenIdle)
{
    const auto service = make();
    // Stopping is tried before any start and again after a stop; both must do nothing.
    service->stopMonitoring();
    service->startMonitoring();
    service->stopMonitoring();
    service->stopMonitoring();
    EXPECT_FALSE(service->isMonitoring());
}

TEST_F(PermissionServiceTest, TranslocationIsReadOnceAndTheProbeStillRuns)
{
    probe.translocated = true;
    const auto service = make();
    EXPECT_TRUE(service->isTranslocated());
    // A translocated application is still probed once at creation, and the two answers are kept
    // apart.
    EXPECT_EQ(probe.probes, 1);
    EXPECT_FALSE(service->hasFullDiskAccess());
}

TEST(PermissionServiceOnLinux, AccessIsGrantedAndNothingIsTranslocated)
{
    // The default constructor brings the platform's own parts. With access granted from the start,
    // monitoring has nothing to wait for and stays off.
    PermissionService service;
    EXPECT_TRUE(service.hasFullDiskAccess());
    EXPECT_FALSE(service.isTranslocated());
    service.startMonitoring();
    EXPECT_FALSE(service.isMonitoring());
    service.openSystemSettings();
    EXPECT_TRUE(service.refresh());
}

TEST_F(PermissionServiceTest, ApplicationActivationEventTriggersTheCheck)
{
    // Only the activation source is real here; the probe and the timer remain fakes, so the event
    // is the one thing that can trigger the check.
    PermissionService service(std::make_unique<FakeProbe>(probe), std::make_unique<FakeTimer>(timer),
                              ActivationSource::create());
    service.startMonitoring();
    ASSERT_TRUE(service.isMonitoring());

    probe.granted = true;
    QEvent activate(QEvent::ApplicationActivate);
    // sendEvent delivers before it returns, so the result can be checked without running an event
    // loop.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &activate);

    EXPECT_TRUE(service.hasFullDiskAccess());
    EXPECT_FALSE(service.isMonitoring());
    const int probes = probe.probes;
    QCoreApplication::sendEvent(QCoreApplication::instance(), &activate);
    EXPECT_EQ(probe.probes, probes) << "no longer observing";
}

} // namespace
