#pragma once

#include "TolvaneAccount/session/TolvaneError.h"
#include "Vostrand/account/LoginFirstAccount.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/core/NetworkReachabilityService.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace accounttest {

// Scripted account: each sign-in answers with the scripted outcome, at once or, with `holdSignIns`, when the test
// calls release(). Records what the flow asked of it.
class FakeLoginFirstAccount final : public vostrand::LoginFirstAccount {
public:
    using SignInResult = vostrand::SignInResult;

    bool authenticating = false;
    bool bridge = true;
    bool appleAvailable = false;
    bool holdSignIns = false;
    QString accountID = QStringLiteral("ta_fake");
    SignInResult browserResult = SignInResult::success();
    // What the Apple sheet does: nothing (success) or throw.
    std::function<void()> appleOutcome = [] {};
    std::optional<bool> newUser;
    std::optional<bool> newUserAfterApple; // what a successful Apple sign-in leaves in the flag

    QStringList browserProviders;
    int appleCalls = 0;
    int cancels = 0;

    bool isAuthenticating() const override { return authenticating; }
    QString tolvaneAccountID() const override { return accountID; }
    bool hasBridge() const override { return bridge; }
    void cancelSignIn() override { ++cancels; }
    bool nativeAppleAvailable() const override { return appleAvailable; }
    std::optional<bool> lastAppleSignInIsNewUser() const override { return newUser; }

    void setAuthenticating(bool value)
    {
        authenticating = value;
        emit isAuthenticatingChanged();
    }

    QCoro::Task<SignInResult> beginSignIn(QString provider) override
    {
        browserProviders << provider;
        if (holdSignIns)
            co_await qCoro(&m_release, &QTimer::timeout);
        co_return browserResult;
    }

    QCoro::Task<void> signInWithApple(QWindow*) override
    {
        ++appleCalls;
        newUser.reset(); // a new attempt clears the flag first
        if (holdSignIns)
            co_await qCoro(&m_release, &QTimer::timeout);
        appleOutcome();
        newUser = newUserAfterApple;
    }

    // Lets held sign-ins finish.
    void release()
    {
        m_release.start(0);
        m_release.setSingleShot(true);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private:
    QTimer m_release;
};

class FakeReachabilitySource final : public vostrand::NetworkReachabilityService::Source {
public:
    explicit FakeReachabilitySource(std::function<void(vostrand::NetworkReachabilityService::PathStatus)>& update)
        : m_update(update)
    {
    }
    void start(std::function<void(vostrand::NetworkReachabilityService::PathStatus)> update) override
    {
        m_update = std::move(update);
    }

private:
    std::function<void(vostrand::NetworkReachabilityService::PathStatus)>& m_update;
};

// Sign-in runs go through a loopback service on another thread: a generous default.
inline bool eventually(const std::function<bool()>& done, int timeoutMs = 15000)
{
    return testsupport::waitUntil(done, timeoutMs);
}

inline QStringList eventNames()
{
    QStringList names;
    for (const auto& event : vostrand::Analytics::recordedEvents())
        names << event.name;
    return names;
}

inline std::optional<vostrand::AnalyticsEvent> lastEvent(const QString& name)
{
    std::optional<vostrand::AnalyticsEvent> found;
    for (const auto& event : vostrand::Analytics::recordedEvents())
        if (event.name == name)
            found = event;
    return found;
}

} // namespace accounttest
