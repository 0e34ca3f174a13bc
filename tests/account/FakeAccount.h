#pragma once

#include "Platform/RawValueEnum.h"
#include "Vostrand/account/Account.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace accounttest {

// The one scripted account of the tests: state the test sets, sign-ins that answer with the scripted outcome (at
// once or, with `holdSignIns`, when the test calls release()), a session and a proof maker for the consent records.
// Records what it was asked; each call also goes to `calls` when given, so a test reads the order of a whole flow
// across several fakes. Records no event: the real account does that, and its own tests check them.
class FakeAccount final : public vostrand::Account {
public:
    using SignInResult = vostrand::SignInResult;

    explicit FakeAccount(QStringList* calls = nullptr)
        : m_calls(calls)
    {
    }

    bool cancellable = true;
    bool appleAvailable = false;
    bool holdSignIns = false;
    SignInResult browserResult = SignInResult::success();
    SignInResult appleResult = SignInResult::success();
    std::optional<bool> newUser;
    std::optional<bool> newUserAfterApple; // what a successful Apple sign-in leaves in the flag
    std::optional<vostrand::AccountSession> session;
    std::function<std::optional<QByteArray>(const QUrl&, const QByteArray&, const QString&)> prove;

    QStringList browserProviders;
    int appleCalls = 0;
    int cancels = 0;

    QString tolvaneAccountID() const override { return m_id; }
    QString accountEmail() const override { return m_display; }
    QString accountDisplay() const override { return m_display; }
    bool isAuthenticating() const override { return m_authenticating; }
    bool isRestoring() const override { return m_restoring; }
    bool isWaitingForKeyring() const override { return m_waitingForKeyring; }
    bool isNativeAppleAvailable() const override { return appleAvailable; }
    std::optional<bool> lastAppleSignInIsNewUser() const override { return newUser; }
    bool canCancelSignIn() const override { return cancellable; }
    std::optional<vostrand::AccountSession> currentSession() const override { return session; }
    void refuseRefreshes() override { record(QStringLiteral("refuseRefreshes")); }
    QStringList settleForQuit(std::chrono::steady_clock::time_point) override { return {}; }

    // Signed in as `id` shown as `display`; empty texts sign out. Notifies as the session service does.
    void signIn(const QString& id, const QString& display)
    {
        const bool idChanged = id != m_id;
        const bool displayChanged = display != m_display;
        m_id = id;
        m_display = display;
        if (idChanged)
            emit tolvaneAccountIDChanged();
        if (displayChanged)
            emit accountEmailChanged();
        if (idChanged || displayChanged)
            emit accountDisplayChanged();
    }
    void setAuthenticating(bool value)
    {
        m_authenticating = value;
        emit isAuthenticatingChanged();
    }
    void setRestoring(bool value)
    {
        m_restoring = value;
        emit isRestoringChanged();
    }
    void setWaitingForKeyring(bool value)
    {
        m_waitingForKeyring = value;
        emit isWaitingForKeyringChanged();
    }

    QCoro::Task<SignInResult> beginSignIn(std::optional<vostrand::AccountProvider> provider) override
    {
        const QString name = provider ? platform::rawValue(*provider) : QStringLiteral("none");
        browserProviders << name;
        record(QStringLiteral("beginSignIn ") + name);
        if (holdSignIns)
            co_await qCoro(&m_release, &QTimer::timeout);
        co_return browserResult;
    }

    QCoro::Task<SignInResult> signInWithApple(QWindow*) override
    {
        ++appleCalls;
        newUser.reset(); // a new attempt clears the flag first
        if (holdSignIns)
            co_await qCoro(&m_release, &QTimer::timeout);
        if (appleResult.kind() == SignInResult::Kind::success)
            newUser = newUserAfterApple;
        co_return appleResult;
    }

    void cancelSignIn() override
    {
        ++cancels;
        record(QStringLiteral("cancelSignIn"));
    }

    QCoro::Task<> signOut() override
    {
        record(QStringLiteral("signOut"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // a real sign-out suspends: resume in a later turn
        if (!m_id.isEmpty())
            signIn({}, {});
    }

    QCoro::Task<> reset() override
    {
        record(QStringLiteral("reset"));
        co_return;
    }

    std::optional<QByteArray> proof(const QUrl& htu, const QByteArray& htm, const QString& accessToken) override
    {
        if (!prove)
            return std::nullopt;
        return prove(htu, htm, accessToken);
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
    void record(const QString& call)
    {
        if (m_calls)
            *m_calls << call;
    }

    QStringList* m_calls;
    QString m_id;
    QString m_display;
    bool m_authenticating = false;
    bool m_restoring = false;
    bool m_waitingForKeyring = false;
    QTimer m_release;
};

} // namespace accounttest
