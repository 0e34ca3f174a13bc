/*
 * Runs the account's operations as coroutines on the GUI thread and sends their storage work to
 * one worker thread. A sign-in or sign-out starts a new epoch, waits in ready() for the device
 * key, talks to the identity client and the vault, and reports the outcome through transition().
 * Restore and recovery start no epoch: they remember the current one and stop without touching the
 * state when it has moved on after a wait. A coroutine may outlast the manager, so shared objects
 * are copied into locals and a QPointer is checked after a wait before members are used again.
 */
#include "TolvaneAccount/signin/TolvaneAccountManager.h"

#include "Platform/EventWait.h"

#include "Platform/TransportError.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"
#include "TolvaneAccount/signin/SessionVault.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QWindow>

#include <exception>
#include <vector>

namespace tolvane {

namespace {

Q_LOGGING_CATEGORY(sessionLog, "dev.tolvane.account.session")

// Reasons of our own failures; never server text, never a token.
const QString kUnexpectedError = QStringLiteral("unexpected_error");
// The manager was built without a browser driver.
const QString kSignInUnavailable = QStringLiteral("sign_in_unavailable");
// There is no Apple driver factory, or the factory returned no driver.
const QString kAppleUnavailable = QStringLiteral("siwa_unavailable");
// The exchange succeeded, but its reply lacks a field that a session cannot be built without.
const QString kAppleAuthcodeUnavailable = QStringLiteral("apple_authcode_unavailable");

// A TolvaneError passes through unchanged, so its kind and code still reach the caller; anything
// else becomes authorizationFailed. `error` must hold an exception, because rethrowing a null
// exception_ptr is undefined.
TolvaneError asTolvaneError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TolvaneError& tolvane) {
        return tolvane;
    } catch (const platform::TransportError& transport) {
        // Its text holds the domain and code only, never the URL.
        return TolvaneError::authorizationFailed(QString::fromUtf8(transport.what()));
    } catch (...) {
        return TolvaneError::authorizationFailed(kUnexpectedError);
    }
}

// `job`, counted in `tally` under `kind` from now until it has run (or thrown).
template <class F>
auto counted(std::shared_ptr<StorageJobTally> tally, StorageJobTally::Kind kind, F job)
{
    // Counted when the job is given, not when it starts, so a job still waiting in the queue is
    // pending too: with one write running and two behind it, the count for writes is 3.
    tally->given(kind);
    return [tally = std::move(tally), kind, job = std::move(job)] {
        // The destructor lowers the count on a return and on a throw alike; without it a job that
        // throws would stay pending for good. The reference is good for the whole call, since the
        // closure owns the tally.
        struct Ended {
            StorageJobTally& tally;
            StorageJobTally::Kind kind;
            ~Ended() { tally.ended(kind); }
        } ended {*tally, kind};
        return job();
    };
}

using Kind = StorageJobTally::Kind;

// The manager's storage thread and its tally.
struct StorageThread {
    // Both are shared pointers, so a coroutine that holds a copy of this struct can go on giving
    // storage jobs after the manager went.
    std::shared_ptr<StorageWorker> worker;
    std::shared_ptr<StorageJobTally> tally;

    template <class F>
    auto run(Kind kind, F job) const
    {
        // The argument is evaluated before the worker gets the job, so the count goes up before
        // the job can run and lower it.
        return worker->run(counted(tally, kind, std::move(job)));
    }
};

// Storage work on the manager's storage thread. Plain functions, so the lambdas are never temporaries of a coroutine
// body (GCC 12 destroys those twice).
QCoro::Task<std::optional<StoredSession>> readStored(StorageThread thread, std::shared_ptr<SessionVault> vault,
                                                     Kind kind = Kind::read)
{
    // `kind` changes nothing about the read itself; it decides under which name settleForQuit()
    // reports it if it is still pending.
    return thread.run(kind, [vault] { return vault->read(); });
}

// Unlike readStored(), the result tells a store that could not be read from one that holds no
// session. recoverRejectedSession() needs the difference, because it deletes the session in the
// second case and keeps it in the first.
QCoro::Task<SessionVault::Read> readStoredChecked(StorageThread thread, std::shared_ptr<SessionVault> vault)
{
    return thread.run(Kind::read, [vault] { return vault->readChecked(); });
}

// With an epoch, false means that the vault did not store the session because the epoch had
// passed. Without one the result is true whenever the write does not throw.
QCoro::Task<bool> writeStored(StorageThread thread, std::shared_ptr<SessionVault> vault, StoredSession session,
                              std::optional<std::uint64_t> epoch)
{
    return thread.run(Kind::write, [vault, session, epoch] {
        if (epoch)
            return vault->writeInEpoch(session, *epoch);
        vault->write(session);
        return true;
    });
}

// Deletes the stored session unless a newer epoch began.
QCoro::Task<void> removeStoredInEpoch(StorageThread thread, std::shared_ptr<SessionVault> vault, std::uint64_t epoch)
{
    // The epoch is compared when the job runs, not when it is given. If a restore began in epoch 3
    // and a sign-in starts epoch 4 while this job waits in the queue, the stored session is left
    // alone.
    return thread.run(Kind::write, [vault, epoch] {
        if (epoch == vault->epoch())
            vault->remove();
    });
}

// Has no epoch check, and a failed delete reaches the awaiting caller as an exception, which
// signOut() uses to try a second time.
QCoro::Task<void> removeStoredReporting(StorageThread thread, std::shared_ptr<SessionVault> vault)
{
    return thread.run(Kind::write, [vault] { vault->removeReporting(); });
}

} // namespace

// Registered handlers, guarded by one lock that is never held while a handler runs.
class TolvaneAccountManager::HandlerRegistry {
public:
    using Entry = std::shared_ptr<const StateHandler>;

    // Keys start at 1 and are not reused, so a late remove() cannot hit a handler registered after
    // its own.
    std::uint64_t add(Entry handler)
    {
        const std::lock_guard lock(m_lock);
        const std::uint64_t key = ++m_nextKey;
        m_handlers.emplace(key, std::move(handler));
        return key;
    }
    void remove(std::uint64_t key)
    {
        const std::lock_guard lock(m_lock);
        m_handlers.erase(key);
    }
    // The copy shares ownership of the handlers. One that is removed while a round of calls is
    // under way therefore stays alive and is still called in that round; one that is added
    // meanwhile waits for the next.
    std::vector<Entry> snapshot() const
    {
        const std::lock_guard lock(m_lock);
        std::vector<Entry> copy;
        copy.reserve(m_handlers.size());
        for (const auto& [key, handler] : m_handlers)
            copy.push_back(handler);
        return copy;
    }

private:
    // Mutable so that the const snapshot() can take it.
    mutable std::mutex m_lock;
    std::uint64_t m_nextKey = 0;
    // Ordered by key, so handlers are called in the order they were registered.
    std::map<std::uint64_t, Entry> m_handlers;
};

// Construction

TolvaneAccountManager::TolvaneAccountManager(TolvaneConfig config, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_clock(dependencies.clock ? std::move(dependencies.clock) : platform::Clock::systemShared())
    , m_appleDriverFactory(std::move(dependencies.appleDriver))
    , m_handlers(std::make_shared<HandlerRegistry>())
{
    // m_config has to be complete before the rest of the constructor runs: the default storage,
    // the identity client and the browser driver are all made from it.
    if (config.installID) {
        m_config = std::move(config);
    } else {
        TolvaneConfig::InstallIDSource source = dependencies.installIDSource;
        if (!source)
            source = [](const QString& slug) { return TolvaneInstallMetrics(slug).installID(); };
        m_config = config.withAutoInstallID(source);
    }

    // One storage object serves both the vault and the signer, so the session and the device key
    // live in the same place.
    auto storage = dependencies.storage
        ? dependencies.storage
        : std::make_shared<KeychainStorage>(m_config.appSlug, m_config.keychainAccessGroup);
    m_storageWorker = std::make_shared<StorageWorker>("account storage");
    m_vault = std::make_shared<SessionVault>(storage, m_clock);
    // The first job of the storage thread; the signer arrives in ready(). It may run after the manager went: it holds
    // what it uses.
    m_signerMade = m_storageWorker->future(counted(
        m_storageJobs, Kind::launchRead,
        [storage, factory = std::move(dependencies.signer), clock = m_clock]() -> std::shared_ptr<const DPoPSigner> {
            // A throwing factory ends as a null signer, so the future finishes normally and
            // ready() has no error of its own to handle.
            try {
                return factory ? factory(*storage, clock) : std::make_shared<const DPoPSigner>(*storage, clock);
            } catch (...) {
                // Without a key the manager still works; requests then carry no proof.
                return nullptr;
            }
        }));
    // Made without the signer, which is still being read on the storage thread; ready() hands it
    // over with setDPoPSigner().
    m_authClient = AuthClient::create(m_config, nullptr, {}, m_clock);
    if (dependencies.browserDriver)
        m_browserDriver = dependencies.browserDriver(m_config);

    m_authClient->onDeprecationNotice = [self = QPointer<TolvaneAccountManager>(this)](
                                            const QList<TolvaneDeprecationNotice>& notices) {
        if (self)
            self->handleDeprecationNotices(notices);
    };
    // What the GUI thread knows of the session: never a storage call.
    m_authClient->currentSessionProvider = [vault = std::weak_ptr<SessionVault>(m_vault)]() {
        // Held weakly, so that a client kept alive by a suspended coroutine does not keep the
        // vault alive as well. Once the vault is gone the answer is no session.
        const auto held = vault.lock();
        return held ? held->known() : std::nullopt;
    };
    // Comes last because it reads the vault's epoch and copies the worker, and sets a callback on
    // the client.
    installRotationCallback();
}

// A suspended coroutine may still own the identity client through its own shared pointer, so the
// callbacks are cleared here and not left to end with the client.
TolvaneAccountManager::~TolvaneAccountManager()
{
    // A refresh that outlives the manager must not write through callbacks into it.
    m_authClient->onDeprecationNotice = nullptr;
    m_authClient->onSessionRefreshed = nullptr;
    m_authClient->currentSessionProvider = nullptr;
}

// The epoch is read at installation, not when a refresh ends. If epoch 5 is current here and a
// sign-out then begins 6, a rotation job already queued still hands 5 to rotate() and so can be
// told from a current one. For the same reason the callback has to be installed anew for every
// epoch.
void TolvaneAccountManager::installRotationCallback()
{
    // Queued behind the storage calls given before it; it runs even when the manager is gone by then, so a rotated
    // session is never lost.
    m_authClient->onSessionRefreshed = [vault = std::weak_ptr<SessionVault>(m_vault), worker = m_storageWorker,
                                        tally = m_storageJobs,
                                        epoch = m_vault->epoch()](const QString& spentToken, const TasResponse& reply) {
        auto held = vault.lock();
        if (!held)
            return;
        // The job takes over the locked vault pointer, which keeps the vault alive until the
        // rotation has run.
        worker->post(counted(tally, Kind::write, [held = std::move(held), spentToken, reply, epoch] {
            // Nobody awaits this job, so there is no caller to receive an error; the log is where
            // a failed rotation shows.
            try {
                held->rotate(spentToken, reply, epoch);
            } catch (const TolvaneError& error) {
                qCCritical(sessionLog).noquote() << "session persist after refresh failed:" << error.errorDescription();
            } catch (const std::exception& error) {
                qCCritical(sessionLog).noquote() << "session persist after refresh failed:" << error.what();
            }
        }));
    };
}

// The order matters: installRotationCallback() reads the vault's epoch, so installed before
// beginEpoch() the callback would stay bound to the epoch that just ended.
void TolvaneAccountManager::beginSessionEpoch()
{
    m_vault->beginEpoch();
    m_authClient->resetRefresher();
    installRotationCallback();
}

QCoro::Task<void> TolvaneAccountManager::ready()
{
    if (m_signerArrived)
        co_return;
    const QPointer<TolvaneAccountManager> self(this);
    // A copy of the future, so the wait does not depend on a member of a manager that may be
    // destroyed meanwhile.
    QFuture<std::shared_ptr<const DPoPSigner>> made = m_signerMade;
    co_await made;
    // Several operations may wait here together. The first to resume hands over the signer and the
    // others leave at this check.
    if (!self || m_signerArrived)
        co_return;
    m_signerArrived = true;
    // A future can finish without a result, for instance when it was cancelled; asking it for one
    // then would be an error, so that case counts as no signer.
    m_dpopSigner = made.resultCount() > 0 ? made.result() : nullptr;
    m_authClient->setDPoPSigner(m_dpopSigner);
}

// State and observers

std::unique_ptr<TolvaneAccountManager::StateSubscription> TolvaneAccountManager::onStateChange(StateHandler handler)
{
    // Registered before its first call, so a state change that the handler itself causes in that
    // call reaches it too. The subscription does not exist until that call has returned, so the
    // handler cannot release itself during it.
    auto entry = std::make_shared<const StateHandler>(std::move(handler));
    const std::uint64_t key = m_handlers->add(entry);
    // A copy: a handler that signs in at once replaces m_state while it still reads the state it was handed.
    const State current = m_state;
    (*entry)(current);
    // Holds the registry weakly, which is what makes a subscription that outlives the manager do
    // nothing.
    return std::make_unique<StateSubscription>([registry = std::weak_ptr<HandlerRegistry>(m_handlers), key] {
        if (const auto held = registry.lock())
            held->remove(key);
    });
}

// `state` must not refer to m_state: a handler that starts another transition would change it
// under the handlers still to be called.
void TolvaneAccountManager::transition(const State& state)
{
    Q_ASSERT(QThread::currentThread() == thread());
    // The member is set before the signal, so a slot that reads isSignedIn() already sees the new
    // value.
    if (!(m_state == state)) {
        m_state = state;
        emit stateChanged();
    }
    // Called outside the lock: a handler may subscribe or release without deadlock.
    for (const auto& handler : m_handlers->snapshot())
        (*handler)(state);
}

// Separate from the state, because a user can be signed in and offline at once: a refresh that
// failed without ending the session turns this on, and a later one that succeeds turns it off.
void TolvaneAccountManager::setOffline(bool offline)
{
    if (m_isOffline == offline)
        return;
    m_isOffline = offline;
    emit isOfflineChanged();
}

// Compares optionals, so "not known" and false are different values and a move from one to the
// other notifies.
void TolvaneAccountManager::setLastAppleSignInIsNewUser(std::optional<bool> value)
{
    if (m_lastAppleSignInIsNewUser == value)
        return;
    m_lastAppleSignInIsNewUser = value;
    emit lastAppleSignInIsNewUserChanged();
}

// An unknown answer becomes an invalid QVariant, which QML sees as undefined and not as false.
QVariant TolvaneAccountManager::lastAppleSignInIsNewUserValue() const
{
    return m_lastAppleSignInIsNewUser ? QVariant(*m_lastAppleSignInIsNewUser) : QVariant();
}

void TolvaneAccountManager::handleDeprecationNotices(const QList<TolvaneDeprecationNotice>& notices)
{
    // One queued call per notice, dropped by Qt when the manager is gone by then.
    for (const TolvaneDeprecationNotice& notice : notices) {
        // Queued calls run in the manager's thread and in list order, so after two different
        // notices the second is the one that stays in m_lastDeprecationNotice.
        QMetaObject::invokeMethod(
            this,
            [this, notice] {
                if (!(m_lastDeprecationNotice == notice)) {
                    m_lastDeprecationNotice = notice;
                    emit lastDeprecationNoticeChanged();
                }
                // Other kinds of notice carry no version policy and leave the last known one in
                // place.
                if (const auto* client = std::get_if<ClientDeprecation>(&notice)) {
                    const LibVersionPolicy policy {client->minVersion, client->currentVersion, std::nullopt,
                                                   client->reason, std::nullopt};
                    if (!(m_libVersionPolicy == policy)) {
                        m_libVersionPolicy = policy;
                        emit libVersionPolicyChanged();
                    }
                }
            },
            Qt::QueuedConnection);
    }
}

// Sign-in

TolvaneError TolvaneAccountManager::fail(std::exception_ptr error)
{
    TolvaneError failure = asTolvaneError(error);
    transition(State::failed(failure));
    return failure;
}

QCoro::Task<TolvaneAccount> TolvaneAccountManager::signIn(QWindow* window, std::optional<ProviderHint> provider,
                                                          std::optional<QString> installID)
{
    const bool viaSystemBrowser = m_config.preferredScheme == AuthScheme::systemBrowser;
    // The system browser needs no parent window, so the caller's window is dropped for that route.
    auto running = runBrowserSignIn(viaSystemBrowser, viaSystemBrowser ? nullptr : window, provider, installID);
    co_return co_await running;
}

QCoro::Task<TolvaneAccount> TolvaneAccountManager::runBrowserSignIn(bool viaSystemBrowser, QWindow* window,
                                                                    std::optional<ProviderHint> provider,
                                                                    std::optional<QString> installID)
{
    const QPointer<TolvaneAccountManager> self(this);
    // A QCoro task starts running when it is called, so the new epoch and the signingIn state are
    // in place before the caller gets the task back.
    beginSessionEpoch();
    transition(State::signingIn(true));
    std::exception_ptr error;
    try {
        auto keyReady = ready();
        co_await keyReady;
        if (!self)
            throw TolvaneError::authorizationCancelled();
        // Thrown inside the try block, so a missing driver also ends in fail() and observers see
        // the state leave signingIn.
        if (!m_browserDriver)
            throw TolvaneError::authorizationFailed(kSignInUnavailable);
        std::optional<OAuthAuthorizationResult> authorization;
        if (viaSystemBrowser) {
            auto authorizing = m_browserDriver->authorizeViaSystemBrowser(provider);
            authorization = co_await authorizing;
        } else {
            auto authorizing = m_browserDriver->authorize(window, provider);
            authorization = co_await authorizing;
        }
        if (!self)
            throw TolvaneError::authorizationCancelled();
        auto exchanging = exchangeCode(*authorization, installID);
        TolvaneAccount account = co_await exchanging;
        co_return account;
    } catch (...) {
        error = std::current_exception();
    }
    // Without a manager there is no state left to move, but the caller still gets a TolvaneError.
    if (!self)
        throw asTolvaneError(error);
    throw fail(error);
}

QCoro::Task<TolvaneAccount> TolvaneAccountManager::exchangeCode(OAuthAuthorizationResult authorization,
                                                                std::optional<QString> installID)
{
    const QPointer<TolvaneAccountManager> self(this);
    // The local copy keeps the client alive during the exchange even if the manager is destroyed.
    auto client = m_authClient;
    // OAuth requires the redirect URI sent with the code to be identical to the one in the
    // authorization request, so its percent-encoding matters here.
    auto exchanging = client->exchange(authorization.authorizationCode, authorization.codeVerifier,
                                       m_config.redirectURI.toString(QUrl::FullyEncoded), installID);
    TasResponse reply = co_await exchanging;
    if (!self)
        throw TolvaneError::authorizationCancelled();
    auto completing = complete(std::move(reply), std::nullopt);
    // Called without an epoch, complete() returns nothing only when the manager went during the
    // write, which the caller sees as a cancelled sign-in. A failed write throws instead.
    std::optional<TolvaneAccount> account = co_await completing;
    if (!account)
        throw TolvaneError::authorizationCancelled();
    co_return TolvaneAccount(*account);
}

QCoro::Task<std::optional<TolvaneAccount>> TolvaneAccountManager::complete(TasResponse reply,
                                                                           std::optional<std::uint64_t> epoch)
{
    const QPointer<TolvaneAccountManager> self(this);
    StoredSession session = m_vault->sessionFrom(reply);
    // Stored before the state changes, so an observer told of signedIn can rely on the session
    // being kept. The epoch is checked once by the write and again after the wait, since it may
    // change between the two.
    auto writing = writeStored(StorageThread {m_storageWorker, m_storageJobs}, m_vault, session, epoch);
    bool written = co_await writing;
    // A sign-in or sign-out that began meanwhile owns the state now.
    if (!written || !self || (epoch && *epoch != m_vault->epoch()))
        co_return std::nullopt;
    transition(State::signedIn(session.account));
    co_return std::optional<TolvaneAccount>(session.account);
}

QCoro::Task<TolvaneAccount> TolvaneAccountManager::signInWithApple(QWindow* window, std::optional<QString> installID)
{
    const QPointer<TolvaneAccountManager> self(this);
    beginSessionEpoch();
    transition(State::signingIn(true));
    // Cleared at the start, so an attempt that fails does not leave the answer of an earlier
    // sign-in showing.
    setLastAppleSignInIsNewUser(std::nullopt);
    std::exception_ptr error;
    try {
        auto keyReady = ready();
        co_await keyReady;
        if (!self)
            throw TolvaneError::authorizationCancelled();
        if (!m_appleDriverFactory)
            throw TolvaneError::authorizationFailed(kAppleUnavailable);
        // One driver per call, kept until the call ends.
        const std::unique_ptr<AppleSignInDriver> driver = m_appleDriverFactory(m_config);
        if (!driver)
            throw TolvaneError::authorizationFailed(kAppleUnavailable);
        auto authorizing = driver->authorize(window);
        AppleSignInDriver::AppleAuthorization authorization = co_await authorizing;
        if (!self)
            throw TolvaneError::authorizationCancelled();
        auto client = m_authClient;
        auto exchanging =
            client->exchangeAppleAuthCode(authorization.authorizationCode, authorization.identityToken, installID);
        AuthClient::AppleAuthcodeResponse reply = co_await exchanging;
        if (!self)
            throw TolvaneError::authorizationCancelled();
        // The refresh token and the new-user flag are not required. A session without a refresh
        // token works until it expires; restore() then deletes it, because it has no means to
        // renew it.
        if (!reply.tas || !reply.tolvaneAccountId || !reply.email || !reply.expiresAt)
            throw TolvaneError::authorizationFailed(kAppleAuthcodeUnavailable);
        StoredSession session {*reply.tas,
                                     reply.refreshToken,
                                     *reply.expiresAt,
                                     TolvaneAccount {TolvaneAccountID {*reply.tolvaneAccountId}, *reply.email,
                                                     std::nullopt},
                                     m_config.appSlug,
                                     m_clock->now()};
        // The result can be ignored: without an epoch it is true, and a failed write throws into
        // the catch below.
        auto writing = writeStored(StorageThread {m_storageWorker, m_storageJobs}, m_vault, session, std::nullopt);
        co_await writing;
        if (!self)
            throw TolvaneError::authorizationCancelled();
        // Both properties are set before the transition, so handlers of signedIn already read
        // their new values.
        setOffline(false);
        setLastAppleSignInIsNewUser(reply.isNewUser);
        transition(State::signedIn(session.account));
        co_return TolvaneAccount(session.account);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        throw asTolvaneError(error);
    throw fail(error);
}

bool TolvaneAccountManager::isAppleSignInAvailable() const
{
    if (!m_appleDriverFactory)
        return false;
    // Makes a driver just to ask it and drops it again, so the factory is also called outside a
    // sign-in and must not start one by itself.
    const auto driver = m_appleDriverFactory(m_config);
    return driver && driver->isAvailable();
}

bool TolvaneAccountManager::resume(const QUrl& url)
{
    return m_browserDriver && m_browserDriver->resume(url);
}

bool TolvaneAccountManager::cancelSignIn()
{
    return m_browserDriver && m_browserDriver->cancelInFlight();
}

void TolvaneAccountManager::activateForAuthReturn(QWindow* window)
{
    QWindow* target = window ? window : QGuiApplication::focusWindow();
    if (!target) {
        // Remembers a fallback while the loop looks for something better. With a visible tool tip,
        // a hidden main window and a visible dialog, in that order, the tool tip becomes the
        // fallback, the main window is skipped and the dialog is chosen.
        QWindow* firstVisible = nullptr;
        for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
            if (!candidate->isVisible())
                continue;
            const Qt::WindowType type = candidate->type();
            // A window the user works in before a popup, tool tip or splash.
            if (type == Qt::Window || type == Qt::Dialog) {
                target = candidate;
                break;
            }
            if (!firstVisible)
                firstVisible = candidate;
        }
        if (!target)
            target = firstVisible;
    }
    if (!target)
        return;
    // A window passed in by the caller may be hidden, and it has to be shown before it can be
    // raised or activated.
    target->show();
    target->raise();
    target->requestActivate();
}

// Restore, recovery, sign-out

bool TolvaneAccountManager::isDefinitiveAuthFailure(const TolvaneError& error)
{
    // For example, a serverError with code invalid_grant is final, while a serverError with any
    // code not named here, or an authorizationFailed made from a transport error, is not, and the
    // session is kept.
    if (error.kind() == TolvaneError::Kind::sessionExpired)
        return true;
    // A refused proof is as final as a refused grant: the session is bound to a key this device no longer has.
    return error.kind() == TolvaneError::Kind::serverError
        && (error.code() == QStringLiteral("invalid_grant") || error.code() == QStringLiteral("invalid_dpop_proof"));
}

bool TolvaneAccountManager::endsStoredSession(const TolvaneError& error) const
{
    // Except when this run signs with a stand-in key because the stored one could not be read: the session may
    // still be good with it, so the refusal says nothing about the session.
    if (error.kind() == TolvaneError::Kind::serverError && error.code() == QStringLiteral("invalid_dpop_proof")
        && m_dpopSigner && m_dpopSigner->storedKeyUnread())
        return false;
    // With an unread stored key, invalid_grant still ends the session; the exception above covers
    // the refused proof alone.
    return isDefinitiveAuthFailure(error);
}

QCoro::Task<std::optional<TolvaneAccount>> TolvaneAccountManager::restore()
{
    const QPointer<TolvaneAccountManager> self(this);
    const auto vault = m_vault;
    const StorageThread worker {m_storageWorker, m_storageJobs};
    // Taken before the first wait, so a sign-in or sign-out that starts while the key is still
    // being read already makes this restore step aside.
    const SessionVault::Epoch epoch = vault->epoch();
    auto keyReady = ready();
    co_await keyReady;
    if (!self)
        co_return std::nullopt;
    auto reading = readStored(worker, vault, Kind::launchRead);
    std::optional<StoredSession> stored = co_await reading;
    // With nothing stored the state stays as it was; no signedOut is announced.
    if (!stored || !self || epoch != vault->epoch())
        co_return std::nullopt;

    // Judged by the manager's clock alone, without a request, so a session that has not expired is
    // restored without the network.
    if (!stored->isExpired(*m_clock)) {
        transition(State::signedIn(stored->account));
        co_return std::optional<TolvaneAccount>(stored->account);
    }
    if (!stored->refreshToken) {
        // An expired session that cannot be renewed is of no further use, so it is deleted, though
        // only within this epoch.
        auto removing = removeStoredInEpoch(worker, vault, epoch);
        co_await removing;
        co_return std::nullopt;
    }

    // C++ does not allow co_await inside a catch block, so the handlers only record the verdict
    // and the deletion follows after them. An exception of another type leaves this false, which
    // keeps the session.
    bool definitive = false;
    try {
        auto client = m_authClient;
        auto refreshing = client->refreshSerialized(*stored->refreshToken);
        TasResponse reply = co_await refreshing;
        if (!self)
            co_return std::nullopt;
        auto completing = complete(std::move(reply), epoch);
        std::optional<TolvaneAccount> account = co_await completing;
        if (!account || !self)
            co_return std::nullopt;
        setOffline(false);
        co_return std::optional<TolvaneAccount>(*account);
    } catch (const TolvaneError& error) {
        definitive = endsStoredSession(error);
    } catch (...) {
    }
    if (!self || epoch != vault->epoch())
        co_return std::nullopt;
    if (definitive) {
        auto removing = removeStoredInEpoch(worker, vault, epoch);
        co_await removing;
        // A user an earlier restore kept signed in (offline) is signed out now, so every observer hears it.
        if (self && epoch == vault->epoch() && isSignedIn())
            transition(State::signedOut());
        co_return std::nullopt;
    }
    // Not definitive (offline, a server hiccup, the store refusing the new record): keep the stored account.
    transition(State::signedIn(stored->account));
    setOffline(true);
    co_return std::optional<TolvaneAccount>(stored->account);
}

QCoro::Task<bool> TolvaneAccountManager::recoverRejectedSession()
{
    // Unlike restore(), this does not look at the expiry time: the service has already refused the
    // token, whatever the clock says.
    const QPointer<TolvaneAccountManager> self(this);
    const auto vault = m_vault;
    const StorageThread worker {m_storageWorker, m_storageJobs};
    const SessionVault::Epoch epoch = vault->epoch();
    auto keyReady = ready();
    co_await keyReady;
    if (!self)
        co_return false;
    auto reading = readStoredChecked(worker, vault);
    const SessionVault::Read read = co_await reading;
    if (!self || epoch != vault->epoch())
        co_return false;
    // A store that cannot be read now proves nothing about the session in it: keep it.
    if (read.failed)
        co_return true;
    const std::optional<StoredSession>& stored = read.session;

    // True from the start, so that a missing session or refresh token goes straight to the
    // deletion and signedOut. A refresh refused with invalid_grant ends there too; one that fails
    // on the network sets this to false, and the result is true with isOffline on.
    bool definitive = true;
    if (stored && stored->refreshToken) {
        try {
            auto client = m_authClient;
            auto refreshing = client->refreshSerialized(*stored->refreshToken);
            TasResponse reply = co_await refreshing;
            if (!self)
                co_return false;
            auto completing = complete(std::move(reply), epoch);
            std::optional<TolvaneAccount> account = co_await completing;
            // No account means that another sign-in or sign-out has taken over or the manager is
            // gone, so the state is not touched.
            if (!self || !account)
                co_return false;
            setOffline(false);
            co_return true;
        } catch (const TolvaneError& error) {
            definitive = endsStoredSession(error);
        } catch (...) {
            definitive = false;
        }
        if (!self || epoch != vault->epoch())
            co_return false;
        if (!definitive) {
            setOffline(true);
            co_return true;
        }
    }
    auto removing = removeStoredInEpoch(worker, vault, epoch);
    co_await removing;
    if (!self || epoch != vault->epoch())
        co_return false;
    transition(State::signedOut());
    co_return false;
}

QCoro::Task<void> TolvaneAccountManager::signOut()
{
    const QPointer<TolvaneAccountManager> self(this);
    // Begun before anything else, so a refresh still under way belongs to the old epoch and cannot
    // bring back the session being removed.
    beginSessionEpoch();
    const auto vault = m_vault;
    const StorageThread worker {m_storageWorker, m_storageJobs};
    auto keyReady = ready();
    co_await keyReady;
    // Read before the deletion, because the revocation needs the stored token.
    auto reading = readStored(worker, vault);
    std::optional<StoredSession> stored = co_await reading;
    // Without the manager the revocation is skipped, but the deletion below still runs, since the
    // vault and the worker are held by locals.
    if (stored && self) {
        try {
            auto client = m_authClient;
            auto revoking = client->revokeSession(stored->tas);
            co_await revoking;
        } catch (...) {
            // Signed out locally whatever the server says.
        }
    }

    std::optional<TolvaneError> deleteFailure;
    // If the first attempt throws and the second succeeds, the recorded failure is reset and
    // nothing is thrown. If both throw, the second error is the one reported.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            auto removing = removeStoredReporting(worker, vault);
            co_await removing;
            deleteFailure.reset();
            break;
        } catch (const TolvaneError& error) {
            deleteFailure = error;
        } catch (...) {
            deleteFailure = TolvaneError::keychainFailure(KeychainStorage::statusOther);
        }
    }
    if (self)
        transition(State::signedOut());
    // Thrown after the transition, so observers hear signedOut even when the caller gets an error.
    if (deleteFailure)
        throw TolvaneError(*deleteFailure);
}

TolvaneAccountManager::LaunchRoute TolvaneAccountManager::route(const LaunchVerification& verification)
{
    return verification.isSignedIn ? LaunchRoute::app : LaunchRoute::signIn;
}

QCoro::Task<std::pair<TolvaneAccountManager::LaunchRoute, TolvaneAccountManager::LaunchVerification>>
TolvaneAccountManager::launchRoute()
{
    auto restoring = restore();
    std::optional<TolvaneAccount> account = co_await restoring;
    // An account that restore() kept while offline counts as signed in, so a launch without a
    // network still leads to the app.
    LaunchVerification verification {account.has_value(), account};
    co_return std::make_pair(route(verification), verification);
}

QCoro::Task<QString> TolvaneAccountManager::getAppDataToken()
{
    const QPointer<TolvaneAccountManager> self(this);
    auto keyReady = ready();
    co_await keyReady;
    if (!self)
        throw TolvaneError::notSignedIn();
    auto reading = readStored(StorageThread {m_storageWorker, m_storageJobs}, m_vault);
    std::optional<StoredSession> stored = co_await reading;
    if (!stored || !self)
        throw TolvaneError::notSignedIn();
    // The stored token is sent without an expiry check, and an error goes to the caller without
    // any change of state.
    auto client = m_authClient;
    auto asking = client->getAppDataToken(stored->tas);
    co_return co_await asking;
}

std::optional<QString> TolvaneAccountManager::dpopThumbprint() const
{
    // Also empty until ready() has finished, not just when no key could be had.
    if (!m_dpopSigner)
        return std::nullopt;
    return m_dpopSigner->jktThumbprint();
}

std::optional<QString> TolvaneAccountManager::generateDPoPProof(const QUrl& htu, const QString& htm,
                                                               const std::optional<QString>& accessToken) const
{
    if (!m_dpopSigner)
        return std::nullopt;
    return m_dpopSigner->generateProof(htu, htm, accessToken);
}

bool TolvaneAccountManager::isRefreshing() const
{
    return m_authClient->tokenRefresher()->isRefreshing();
}

void TolvaneAccountManager::whenRefreshSettled(QObject* context, std::function<void()> settled) const
{
    m_authClient->tokenRefresher()->whenSettled(context, std::move(settled));
}

void TolvaneAccountManager::refuseRefreshes()
{
    m_authClient->refuseRefreshes();
}

TolvaneAccountManager::Unsettled TolvaneAccountManager::settleForQuit(std::chrono::steady_clock::time_point deadline) const
{
    Unsettled left;
    // Again after each one: a waiter of the refresh that ended may start the next.
    while (isRefreshing()) {
        // Lives for one round of the loop. When the deadline passes first, its end cancels the
        // callback, which would otherwise write to a `settled` that no longer exists.
        QObject context;
        bool settled = false;
        whenRefreshSettled(&context, [&settled] { settled = true; });
        if (!platform::runEventsUntil([&settled] { return settled; }, deadline)) {
            left.refresh = true;
            break;
        }
    }
    // Comes after the refresh, because the end of a refresh queues its rotation as one more
    // storage job.
    left.storage = !m_storageWorker->settle(platform::timeLeft(deadline));
    if (left.storage) {
        // The counts are read after the wait has given up, so a job that ends in between can leave
        // `storage` true with all three of these false.
        left.launchRead = m_storageJobs->pending(Kind::launchRead);
        left.reads = m_storageJobs->pending(Kind::read);
        left.writes = m_storageJobs->pending(Kind::write);
    }
    return left;
}

std::optional<StoredSession> TolvaneAccountManager::storedSession() const
{
    return m_vault->known();
}

QCoro::Task<bool> TolvaneAccountManager::deleteStoredItems(QList<QString> otherKeys)
{
    return StorageThread {m_storageWorker, m_storageJobs}.run(Kind::write, [vault = m_vault, otherKeys] {
        bool sessionGone = true;
        try {
            vault->removeReporting();
        } catch (...) {
            // Caught here so that the other items are still deleted. False means that the
            // session's removal was not confirmed.
            sessionGone = false;
        }
        for (const QString& key : otherKeys)
            vault->storage().deleteData(key);
        return sessionGone;
    });
}

} // namespace tolvane
