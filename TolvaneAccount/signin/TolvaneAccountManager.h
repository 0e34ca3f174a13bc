#pragma once

#include "Platform/Clock.h"
#include "Platform/RawValueEnum.h"
#include "TolvaneAccount/session/AuthClient.h"
#include "TolvaneAccount/session/DPoPSigner.h"
#include "TolvaneAccount/session/LibVersionPolicy.h"
#include "TolvaneAccount/session/StorageWorker.h"
#include "TolvaneAccount/session/StoredSession.h"
#include "TolvaneAccount/session/TolvaneAccount.h"
#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "TolvaneAccount/session/TolvaneDeprecationNotice.h"
#include "TolvaneAccount/signin/SignInDrivers.h"
#include "TolvaneAccount/signin/TolvaneAccountState.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QUrl>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class QWindow;

namespace tolvane {

class SessionVault;

// The storage jobs given and not yet run to their end, by kind: what the quit names when they outlast its deadline.
// Any thread; shared with the jobs, which may outlive the manager.
class StorageJobTally {
public:
    enum class Kind {
        launchRead, // the device key's read at construction and the stored session's read by restore()
        read,       // any other read (sign-out, recovery, the app-data token)
        write,      // a session stored, rotated or removed; items deleted
    };
    void given(Kind kind) { m_pending[std::size_t(kind)].fetch_add(1); }
    void ended(Kind kind) { m_pending[std::size_t(kind)].fetch_sub(1); }
    bool pending(Kind kind) const { return m_pending[std::size_t(kind)].load() > 0; }

private:
    std::array<std::atomic<int>, 3> m_pending {};
};

// The account library's facade: signs the user in (browser or Sign in with Apple), keeps the one account session
// in the storage, restores it at launch, refreshes and signs out, and tells observers about every state change.
//
// Threads: a GUI-thread QObject. The state changes only in transition(), on the GUI thread, which calls every
// registered handler (also for a state equal to the current one) outside the registry lock; the observable
// properties notify only on a change. onStateChange() may be called from any thread. The coroutines run on the GUI
// thread. Every storage call (the device key, the session) runs on the manager's StorageWorker, in order, never on
// the GUI thread: construction only queues the device key's read, so a keyring that prompts or does not answer
// delays the account's operations (each awaits the key first) and nothing else. The storage thread's jobs may run
// after the manager went: they hold the vault, the storage, the clock and the signer's factory, never the manager. So
// does the rotation callback the manager installs on its identity client.
//
// Sessions: every sign-in, sign-out and reset begins a new session epoch and a new token refresher; a refresh
// result (rotation, restore) is stored and applied only within the epoch it began in, so a late refresh never
// brings back or overwrites a session. No token, code or state is ever logged.
class TolvaneAccountManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY stateChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    Q_PROPERTY(QVariant lastAppleSignInIsNewUser READ lastAppleSignInIsNewUserValue NOTIFY
                   lastAppleSignInIsNewUserChanged)

public:
    using State = TolvaneAccountState;
    using ProviderHint = BrowserSignInDriver::ProviderHint;
    using StateHandler = std::function<void(const State&)>;

    // Keeps one handler registered until release() or destruction; inert once the manager is gone.
    class StateSubscription {
    public:
        explicit StateSubscription(std::function<void()> cancel)
            : m_cancel(std::move(cancel))
        {
        }
        ~StateSubscription() { release(); }
        StateSubscription(const StateSubscription&) = delete;
        StateSubscription& operator=(const StateSubscription&) = delete;

        // Idempotent.
        void release()
        {
            if (auto cancel = std::exchange(m_cancel, nullptr))
                cancel();
        }

    private:
        std::function<void()> m_cancel;
    };

    enum class LaunchRoute { app, signIn };
    struct LaunchVerification {
        bool isSignedIn = false;
        std::optional<TolvaneAccount> account;
        friend bool operator==(const LaunchVerification&, const LaunchVerification&) = default;
    };

    // What the manager is built on. Every member may stay empty for the production default.
    struct Dependencies {
        // Default: the Secret Service of the configuration's slug.
        std::shared_ptr<TolvaneAccountDataStorage> storage;
        // Default: a DPoPSigner over the storage. Returning null, or throwing, runs the manager without proofs.
        // Called on the storage thread, maybe after the manager went.
        std::function<std::shared_ptr<const DPoPSigner>(TolvaneAccountDataStorage&,
                                                        std::shared_ptr<const platform::Clock>)>
            signer;
        // The browser driver, one per manager.
        BrowserSignInDriverFactory browserDriver;
        // A new Apple driver for every Sign in with Apple.
        AppleSignInDriverFactory appleDriver;
        // Asked only when the configuration has no install id. Default: the install metrics of the slug.
        TolvaneConfig::InstallIDSource installIDSource;
        // Default: the system clock. Shared with the storage thread's jobs and the signer, which may outlive the
        // manager.
        std::shared_ptr<const platform::Clock> clock;
    };

    TolvaneAccountManager(TolvaneConfig config, Dependencies dependencies, QObject* parent = nullptr);
    ~TolvaneAccountManager() override;

    const State& state() const { return m_state; }
    bool isSignedIn() const { return m_state.kind() == State::Kind::signedIn; }
    bool isOffline() const { return m_isOffline; }
    std::optional<bool> lastAppleSignInIsNewUser() const { return m_lastAppleSignInIsNewUser; }
    const std::optional<LibVersionPolicy>& libVersionPolicy() const { return m_libVersionPolicy; }
    const std::optional<TolvaneDeprecationNotice>& lastDeprecationNotice() const { return m_lastDeprecationNotice; }
    const TolvaneConfig& config() const { return m_config; }

    // Finishes once the device key has been read or made (or found unavailable): proofs and the thumbprint exist
    // from then on. Every operation below awaits it first.
    QCoro::Task<void> ready();

    // Registers `handler`, calls it once with the current state before returning, and keeps it registered while
    // the subscription lives.
    [[nodiscard]] std::unique_ptr<StateSubscription> onStateChange(StateHandler handler);

    // Sign-in. Each moves through signingIn to signedIn (the session stored first) or to failed (before the
    // error, always a TolvaneError, reaches the caller).
    QCoro::Task<TolvaneAccount> signIn(QWindow* window, std::optional<ProviderHint> provider,
                                       std::optional<QString> installID = std::nullopt);
    QCoro::Task<TolvaneAccount> signInWithApple(QWindow* window, std::optional<QString> installID = std::nullopt);
    // Whether this platform has the native Sign in with Apple sheet (not on Linux).
    bool isAppleSignInAvailable() const;
    // Hands a callback URL to the running browser flow; true only when that flow took it.
    bool resume(const QUrl& url);
    // Brings the application forward after the browser handed the sign-in back: the given window, else the focus
    // window, else the first visible top-level window. GUI thread; the application object must exist.
    static void activateForAuthReturn(QWindow* window = nullptr);
    // True when a running browser flow was told to cancel (its sign-in then fails with authorizationCancelled).
    bool cancelSignIn();

    // The stored session at launch: valid, refreshed, or kept while offline. Absorbs every failure. A definitive
    // refusal deletes it, and signs out a user an earlier restore kept signed in.
    QCoro::Task<std::optional<TolvaneAccount>> restore();
    // The answer to a request on the stored session that the identity service refused as expired: true while a
    // session remains. Absorbs every failure.
    QCoro::Task<bool> recoverRejectedSession();
    static bool isDefinitiveAuthFailure(const TolvaneError& error);
    // Revokes (result ignored), deletes the stored session and moves to signedOut, whatever the server says. When
    // the stored session cannot be deleted (twice), the state is still signedOut and this throws keychainFailure.
    QCoro::Task<void> signOut();

    static LaunchRoute route(const LaunchVerification& verification);
    QCoro::Task<std::pair<LaunchRoute, LaunchVerification>> launchRoute();

    // Throws notSignedIn without a stored session, else the identity client's errors.
    QCoro::Task<QString> getAppDataToken();
    std::optional<QString> dpopThumbprint() const;
    // Nothing without a signer; throws the signer's error.
    std::optional<QString> generateDPoPProof(const QUrl& htu, const QString& htm,
                                             const std::optional<QString>& accessToken) const;

    // The stored session as this process last read or wrote it; no storage call. Nothing before the launch
    // restore has read it.
    std::optional<StoredSession> storedSession() const;
    // Deletes the stored session and the items named in `otherKeys` (failures ignored), on the storage thread. True
    // when the session item is known to be gone.
    QCoro::Task<bool> deleteStoredItems(QList<QString> otherKeys);

    // What the end of the process waits for, until `deadline`: a token refresh on the wire, whose answer comes
    // through the event loop (run meanwhile, without user input), then the storage calls given so far (the refresh's
    // rotation, a session written just before quit). Each is true when it did not finish.
    // With storage, which of its calls were left: the launch's read (nothing of the stored session read), other
    // reads, writes (a rotation or a sign-in not stored).
    struct Unsettled {
        bool refresh = false;
        bool storage = false;
        bool launchRead = false;
        bool reads = false;
        bool writes = false;
    };
    Unsettled settleForQuit(std::chrono::steady_clock::time_point deadline) const;
    // A token refresh is on the wire. For the quit path: once the service answers, it has spent the stored refresh
    // token, so the rotation must still reach the storage or the next launch presents a spent token, which the
    // service takes for theft.
    bool isRefreshing() const;
    // Calls `settled` once that refresh has ended, with its rotation queued on the storage thread by then (at once
    // when none runs); in `context`'s thread, never once `context` is gone.
    void whenRefreshSettled(QObject* context, std::function<void()> settled) const;
    // The quit's first step: from now on no token refresh starts. A restore or a recovery that would refresh ends
    // as when offline (signed in with the stored account, isOffline, the stored session kept), so the next launch
    // still holds an unspent refresh token; a refresh already on the wire is still answered and rotated, for
    // settleForQuit to wait on.
    void refuseRefreshes();

signals:
    void stateChanged();
    void isOfflineChanged();
    void lastAppleSignInIsNewUserChanged();
    void libVersionPolicyChanged();
    void lastDeprecationNoticeChanged();

private:
    class HandlerRegistry;

    void transition(const State& state);
    void setOffline(bool offline);
    void setLastAppleSignInIsNewUser(std::optional<bool> value);
    void handleDeprecationNotices(const QList<TolvaneDeprecationNotice>& notices);
    // A new session epoch and refresher, with the rotation callback bound to that epoch.
    void beginSessionEpoch();
    void installRotationCallback();
    // isDefinitiveAuthFailure, for a refresh signed by this manager's signer.
    bool endsStoredSession(const TolvaneError& error) const;

    QCoro::Task<TolvaneAccount> runBrowserSignIn(bool viaSystemBrowser, QWindow* window,
                                                 std::optional<ProviderHint> provider,
                                                 std::optional<QString> installID);
    QCoro::Task<TolvaneAccount> exchangeCode(OAuthAuthorizationResult authorization, std::optional<QString> installID);
    // Stores the session of a reply and moves to signedIn. With an epoch, only within it (nothing otherwise).
    QCoro::Task<std::optional<TolvaneAccount>> complete(TasResponse reply, std::optional<std::uint64_t> epoch);
    // Turns any error into a TolvaneError, moves to failed with it and returns it for the caller to throw.
    TolvaneError fail(std::exception_ptr error);
    QVariant lastAppleSignInIsNewUserValue() const;

    TolvaneConfig m_config;
    std::shared_ptr<const platform::Clock> m_clock;
    std::shared_ptr<StorageWorker> m_storageWorker;
    std::shared_ptr<StorageJobTally> m_storageJobs = std::make_shared<StorageJobTally>();
    std::shared_ptr<SessionVault> m_vault;
    QFuture<std::shared_ptr<const DPoPSigner>> m_signerMade;
    bool m_signerArrived = false;
    std::shared_ptr<const DPoPSigner> m_dpopSigner;
    std::shared_ptr<AuthClient> m_authClient;
    std::unique_ptr<BrowserSignInDriver> m_browserDriver;
    AppleSignInDriverFactory m_appleDriverFactory;
    std::shared_ptr<HandlerRegistry> m_handlers;

    State m_state;
    bool m_isOffline = false;
    std::optional<bool> m_lastAppleSignInIsNewUser;
    std::optional<LibVersionPolicy> m_libVersionPolicy;
    std::optional<TolvaneDeprecationNotice> m_lastDeprecationNotice;
};

} // namespace tolvane

template <>
struct platform::RawValues<tolvane::TolvaneAccountManager::LaunchRoute> {
    static constexpr std::array<std::string_view, 2> names {"app", "sign_in"};
};
