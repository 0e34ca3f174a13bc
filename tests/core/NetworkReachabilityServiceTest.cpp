/*
 * Drives the service by hand through a fake source whose update callback the tests hold and call
 * as a platform backend would. An update only queues its change for the main thread, so a test
 * calls source.update, then applyPending, and only then reads isOnline or counts signals. The last
 * two tests leave the fake out: one checks the mapping from Qt's reachability values, the other
 * the shared service on the host's real network.
 */
#include "Vostrand/core/NetworkReachabilityService.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using namespace vostrand;
using Status = NetworkReachabilityService::PathStatus;

namespace {

// Kept outside the FakeSource because the service takes ownership of that, while the tests still
// need the callback.
struct SourceState {
    std::function<void(Status)> update;
};

class FakeSource final : public NetworkReachabilityService::Source {
public:
    explicit FakeSource(SourceState& state)
        : m_state(state)
    {
    }
    void start(std::function<void(Status)> update) override { m_state.update = std::move(update); }

private:
    SourceState& m_state;
};

void applyPending()
{
    // A null receiver means every receiver on this thread, and MetaCall limits delivery to queued
    // calls, so no event loop has to run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

class NetworkReachabilityServiceTest : public testing::Test {
protected:
    // Declared before the service so that it is destroyed after it: the FakeSource inside the
    // service refers to it.
    SourceState source;
    std::unique_ptr<NetworkReachabilityService> service {
        std::make_unique<NetworkReachabilityService>(std::make_unique<FakeSource>(source))};
};

TEST_F(NetworkReachabilityServiceTest, IsOnlineUntilAnUpdateReachesTheMainThread)
{
    EXPECT_TRUE(service->isOnline());
    ASSERT_TRUE(source.update);
    source.update(Status::Unsatisfied);
    EXPECT_TRUE(service->isOnline()) << "updates are applied on the main thread, not in the delivery";
    applyPending();
    EXPECT_FALSE(service->isOnline());
}

TEST_F(NetworkReachabilityServiceTest, SignalsOnlyAFlip)
{
    QSignalSpy changes(service.get(), &NetworkReachabilityService::isOnlineChanged);
    const struct {
        Status status;
        int changesAfter;
    } steps[] = {
        {Status::Satisfied, 0},   // starts online: no flip
        {Status::Unsatisfied, 1},
        {Status::RequiresConnection, 1}, // still offline
        {Status::Unsatisfied, 1},
        {Status::Satisfied, 2},
        {Status::Satisfied, 2},
    };
    for (const auto& step : steps) {
        source.update(step.status);
        applyPending();
        EXPECT_EQ(changes.size(), step.changesAfter) << static_cast<int>(step.status);
    }
    EXPECT_FALSE(changes[0][0].toBool());
    EXPECT_TRUE(changes[1][0].toBool());
}

TEST_F(NetworkReachabilityServiceTest, OnlySatisfiedCountsAsOnline)
{
    const struct {
        Status from;
        Status to;
        bool online;
    } cases[] = {
        {Status::Unsatisfied, Status::Satisfied, true},
        {Status::Satisfied, Status::Unsatisfied, false},
        {Status::Satisfied, Status::RequiresConnection, false},
    };
    // Both updates are queued before either is applied, and they mean opposite states, so a result
    // taken from the first one would fail.
    for (const auto& c : cases) {
        source.update(c.from);
        source.update(c.to);
        applyPending();
        EXPECT_EQ(service->isOnline(), c.online) << static_cast<int>(c.to);
    }
}

TEST_F(NetworkReachabilityServiceTest, UpdatesFromAnotherThreadApplyInOrderAndTheLastWins)
{
    for (const Status last : {Status::Unsatisfied, Status::Satisfied}) {
        std::thread worker([&] {
            // The loop ends on i = 999, which is odd and so Unsatisfied; in the round with last
            // Satisfied, the final state can come only from the update after the loop.
            for (int i = 0; i < 1000; ++i)
                source.update(i % 2 == 0 ? Status::Satisfied : Status::Unsatisfied);
            source.update(last);
        });
        worker.join();
        applyPending();
        EXPECT_EQ(service->isOnline(), last == Status::Satisfied);
    }
}

TEST(NetworkReachabilityStatus, MapsQtReachability)
{
    using R = QNetworkInformation::Reachability;
    const std::pair<R, Status> cases[] = {
        {R::Online, Status::Satisfied},      {R::Site, Status::Satisfied},
        {R::Unknown, Status::Satisfied},     {R::Local, Status::Satisfied},
        {R::Disconnected, Status::Unsatisfied},
    };
    for (const auto& [reachability, status] : cases)
        EXPECT_EQ(NetworkReachabilityService::statusFor(reachability), status) << static_cast<int>(reachability);
}

TEST(NetworkReachabilityShared, StartsOnlineThenHoldsWhatTheSystemBackendReportsWhateverTheHostsNetwork)
{
    NetworkReachabilityService& shared = NetworkReachabilityService::shared();
    // Holds only while no report has been applied yet: an earlier applyPending after shared() was
    // first called would deliver one on this thread too.
    EXPECT_TRUE(shared.isOnline()) << "online until the first report reaches the main thread";
    applyPending();
    // Without a backend nothing is reported and the flag stays; with one, the flag is its report.
    const QNetworkInformation* information = QNetworkInformation::instance();
    const bool expected = !information || NetworkReachabilityService::statusFor(information->reachability())
                                              == Status::Satisfied;
    EXPECT_EQ(NetworkReachabilityService::shared().isOnline(), expected)
        << (information ? static_cast<int>(information->reachability()) : -1);
}

} // namespace
