// The manager's state, its observers and the deprecation notices it learns from replies.
#include "ManagerFixture.h"

#include <QCoreApplication>
#include <QSignalSpy>

using namespace signintest;
using tolvane::ClientDeprecation;
using tolvane::EndpointDeprecation;
using tolvane::LibVersionPolicy;

namespace {

class ManagerState : public ManagerFixture {};

} // namespace

TEST_F(ManagerState, ANewManagerIsSignedOutWithNothingLearnt)
{
    auto manager = makeManager();
    EXPECT_EQ(manager->state(), State::signedOut());
    EXPECT_FALSE(manager->isOffline());
    EXPECT_FALSE(manager->lastAppleSignInIsNewUser().has_value());
    EXPECT_FALSE(manager->libVersionPolicy().has_value());
    EXPECT_FALSE(manager->lastDeprecationNotice().has_value());
}

TEST_F(ManagerState, TheInstallIdIsAskedForOnlyWhenTheConfigurationHasNone)
{
    int asked = 0;
    // Builds a manager whose install id source counts its calls and works the slug into its
    // answer, so the test sees both whether it was asked and with which slug.
    auto withSource = [&](tolvane::TolvaneConfig value) {
        auto deps = dependencies();
        deps.installIDSource = [&](const QString& slug) {
            ++asked;
            return QStringLiteral("from-store-") + slug;
        };
        return std::make_unique<TolvaneAccountManager>(std::move(value), std::move(deps));
    };
    auto given = withSource(config());
    EXPECT_EQ(given->config().installID, QStringLiteral("dev_install"));
    auto value = config();
    value.installID = QString();
    EXPECT_EQ(withSource(value)->config().installID, QString()); // empty counts as present
    // Checked after two managers, one configured with dev_install and one with an empty id. An
    // empty string must not trigger the source; only nullopt does, as the next case shows.
    EXPECT_EQ(asked, 0);
    value.installID = std::nullopt;
    EXPECT_EQ(withSource(value)->config().installID, QStringLiteral("from-store-vostrand"));
    EXPECT_EQ(asked, 1);
}

TEST_F(ManagerState, HandlersHearTheCurrentStateAtOnceAndEveryTransitionEqualOnesIncluded)
{
    auto manager = makeManager();
    std::vector<State> first;
    std::vector<State> second;
    auto one = manager->onStateChange([&](const State& state) { first.push_back(state); });
    auto two = manager->onStateChange([&](const State& state) { second.push_back(state); });
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.front(), State::signedOut());

    // Created after the subscriptions and before the first transition, so its count covers exactly
    // the transitions below.
    QSignalSpy changed(manager.get(), &TolvaneAccountManager::stateChanged);
    // signedOut -> signedOut: every handler is called, no watcher is notified.
    testsupport::waitFor(manager->signOut());
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(changed.count(), 0);

    signInThrough(*manager);
    EXPECT_EQ(changed.count(), 2); // signingIn, signedIn
    // The four entries are signedOut on subscribing, signedOut again from signOut(), then
    // signingIn and signedIn. The signal fired only for the last two, since the first transition
    // left the value unchanged.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[2], State::signingIn(true));
    EXPECT_EQ(first[3].kind(), State::Kind::signedIn);
    EXPECT_EQ(second, first);
}

TEST_F(ManagerState, ReleasedOrDroppedSubscriptionsHearNothingMore)
{
    auto manager = makeManager();
    int released = 0;
    int dropped = 0;
    auto byRelease = manager->onStateChange([&](const State&) { ++released; });
    auto byDrop = manager->onStateChange([&](const State&) { ++dropped; });
    byRelease->release();
    byRelease->release(); // harmless
    byDrop.reset();
    testsupport::waitFor(manager->signOut());
    // The one call is the immediate one made on subscribing; 2 would mean that signOut() still
    // reached the handler.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(dropped, 1);
    byRelease.reset(); // after release(): no further effect
}

TEST_F(ManagerState, ASubscriptionOutlivingTheManagerIsInert)
{
    auto manager = makeManager();
    int calls = 0;
    auto kept = manager->onStateChange([&](const State&) { ++calls; });
    // The manager goes first, so both the explicit release and the subscription's destructor run
    // without it. Neither may touch the destroyed manager, and the count stays at the one call
    // made on subscribing.
    manager.reset();
    kept->release();
    kept.reset();
    EXPECT_EQ(calls, 1);
}

TEST_F(ManagerState, AHandlerMaySubscribeFromInsideItsCall)
{
    auto manager = makeManager();
    std::vector<State> inner;
    std::unique_ptr<TolvaneAccountManager::StateSubscription> nested;
    bool outerCalledOnce = false;
    auto outer = manager->onStateChange([&](const State&) {
        // Skips the immediate call made during registration, so that the nested subscription is
        // created while a real transition is being delivered.
        if (!outerCalledOnce) {
            outerCalledOnce = true;
            return;
        }
        // The guard keeps later transitions from replacing the first nested subscription.
        if (!nested)
            nested = manager->onStateChange([&](const State& state) { inner.push_back(state); });
    });
    testsupport::waitFor(manager->signOut()); // would deadlock if handlers ran under the registry lock
    // The nested handler hears the current state once, on subscribing. It must not also be called
    // for the transition already under way, which would make this 2.
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner.front(), State::signedOut());
}

TEST_F(ManagerState, DeprecationNoticesEndInTheLastNoticeAndTheLastClientPolicy)
{
    auto manager = makeManager();
    QSignalSpy policyChanged(manager.get(), &TolvaneAccountManager::libVersionPolicyChanged);
    identity::ResponseOverride endpointOnly;
    // Only a header is set, and the sign-in still succeeds, so the notice is learnt from a
    // successful reply. An endpoint notice becomes the last notice but leaves the client policy
    // empty and emits no policy signal.
    endpointOnly.headers = {{"Tolvane-Deprecation", "endpoint; reason=moving"}};
    core->addOverride("POST", "/api/app-sessions/exchange", endpointOnly);
    signInThrough(*manager);
    QCoreApplication::processEvents();
    ASSERT_TRUE(manager->lastDeprecationNotice().has_value());
    EXPECT_TRUE(std::holds_alternative<EndpointDeprecation>(*manager->lastDeprecationNotice()));
    EXPECT_FALSE(manager->libVersionPolicy().has_value());
    EXPECT_EQ(policyChanged.count(), 0);

    identity::ResponseOverride both;
    // One header value carries two notices separated by a comma, each with its parameters after
    // semicolons. The client notice comes second, so it ends up as the last notice and also
    // supplies the policy.
    both.headers = {{"Tolvane-Deprecation", "endpoint; reason=old, client; min-version=2.0; current=2.5; reason=eol"}};
    core->addOverride("POST", "/api/app-sessions/exchange", both);
    signInThrough(*manager);
    // The notices are applied on the event loop, not inside the request.
    QCoreApplication::processEvents();
    const ClientDeprecation expected {QStringLiteral("2.0"), QStringLiteral("2.5"), QStringLiteral("eol")};
    ASSERT_TRUE(manager->lastDeprecationNotice().has_value());
    EXPECT_EQ(*manager->lastDeprecationNotice(), tolvane::TolvaneDeprecationNotice(expected));
    // Takes 2.0, 2.5 and eol from the client notice; the two fields for which the header has no
    // parameter stay empty. The endpoint's reason, old, must not leak into it.
    const LibVersionPolicy policy {QStringLiteral("2.0"), QStringLiteral("2.5"), std::nullopt, QStringLiteral("eol"),
                                   std::nullopt};
    EXPECT_EQ(manager->libVersionPolicy(), policy);
    // One signal over both sign-ins: the endpoint notices contribute none, the client notice
    // exactly one.
    EXPECT_EQ(policyChanged.count(), 1);
}
