/*
 * Drives the application's account through one account manager and turns what it reports into
 * properties, signals, analytics calls and log lines. The constructor checks the service URLs,
 * puts a watch around the keyring storage and builds the manager on it; start() then subscribes to
 * the manager's state and restores the stored session or finishes a sign-out still pending. State
 * changes go through applyManagerState, whose setters emit the signals, so without start() the
 * mirrored account stays empty. The sign-in and sign-out actions are coroutines that await the
 * manager and turn its exceptions into results, events and a pending mark in the settings. As the
 * service can be destroyed while one of them is suspended, they hold a QPointer to it and test
 * that before touching members again.
 */
#include "Vostrand/account/AccountSessionService.h"

#include "Platform/RawValueEnum.h"
#include "Platform/TransportError.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "TolvaneAccount/session/SignInFailureText.h"
#include "TolvaneAccount/session/TolvaneAccountLibrary.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "TolvaneAccount/session/TolvaneRedaction.h"
#include "TolvaneAccount/session/UnavailableAppleIdAuthorizer.h"
#include "TolvaneAccount/signin/SystemSignInDrivers.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "Vostrand/settings/Constants.h"
#include "Vostrand/settings/ServiceEndpoints.h"
#include "Vostrand/settings/SettingsKeys.h"
#include "Vostrand/settings/SettingsStore.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vostrand {

using tolvane::KeychainStorage;
using tolvane::TolvaneAccountState;
using tolvane::TolvaneConfig;
using tolvane::TolvaneError;

namespace {

const QString kAuth = QStringLiteral("auth");
const QString kTransport = QStringLiteral("aswas");

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// An absent value becomes the bare word nil, so it can't be mistaken for a text, which stands in
// quotes.
QString optionalQuoted(const std::optional<QString>& text)
{
    return text ? quoted(*text) : QStringLiteral("nil");
}

// "<case>" or "<case>(<label>: <value>, ...)". Payloads hold server codes, fields and our own reasons, never a
// token; a replacement URL is cut to its endpoint.
QString caseText(const TolvaneError& error)
{
    using Kind = TolvaneError::Kind;
    // Chained arg() calls fill the lowest-numbered marker still left, so the values must come in
    // label order: status 400 with code invalid_grant gives serverError(status: 400, code:
    // "invalid_grant").
    switch (error.kind()) {
    case Kind::serverError:
        return QStringLiteral("serverError(status: %1, code: %2)").arg(error.status()).arg(optionalQuoted(error.code()));
    case Kind::malformedResponse:
        return QStringLiteral("malformedResponse(field: %1)").arg(optionalQuoted(error.field()));
    case Kind::authorizationFailed:
        return QStringLiteral("authorizationFailed(reason: %1)").arg(quoted(error.reason()));
    case Kind::keychainFailure:
        return QStringLiteral("keychainFailure(status: %1)").arg(error.status());
    case Kind::clientKilled:
        return QStringLiteral("clientKilled(replacement: %1)")
            .arg(error.replacement()
                     ? quoted(tolvane::TolvaneRedaction::endpoint(error.replacement()->toString(QUrl::FullyEncoded)))
                     : QStringLiteral("nil"));
    case Kind::requiresUpgrade:
        return QStringLiteral("requiresUpgrade(minVersion: %1)").arg(quoted(error.minVersion()));
    case Kind::dpopUnavailable:
        return QStringLiteral("dpopUnavailable(reason: %1)").arg(quoted(error.reason()));
    case Kind::notSignedIn:
        return QStringLiteral("notSignedIn");
    case Kind::sessionExpired:
        return QStringLiteral("sessionExpired");
    case Kind::networkUnavailable:
        return QStringLiteral("networkUnavailable");
    case Kind::authorizationCancelled:
        return QStringLiteral("authorizationCancelled");
    }
    // Reached only by a kind with no case above. Leaving out a default label lets the compiler
    // warn when a new kind is added and not handled here.
    return {};
}

// Turns a mangled type name into a readable one, for example St13runtime_error into
// std::runtime_error, and falls back to the mangled name when demangling fails.
QString typeName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with std::free and
    // not with delete.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    return status == 0 && name ? QString::fromLatin1(name.get()) : QString::fromLatin1(type.name());
}

// Shared by the started and completed events of the native sheet, so that the two carry the same
// values; signInWithApple adds is_new_user to the completed one.
QVariantMap nativeAppleProperties()
{
    return {{QStringLiteral("source"), QStringLiteral("login_first_flow")},
            {QStringLiteral("transport"), QStringLiteral("siwa_native")},
            {QStringLiteral("provider_hint"), platform::rawValue(AccountProvider::apple)}};
}

// No window has the focus while the application is in the background, hence the second search. A
// null result makes beginSignIn refuse the sign-in.
QWindow* defaultWindow()
{
    if (QWindow* focus = QGuiApplication::focusWindow())
        return focus;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            return window;
    }
    return nullptr;
}

// Ends the process on a set but unusable URL; an empty one passes and merely turns the account
// off. It writes to stderr because the constructor calls it before the default log sink is in
// place.
void stopOnBadEndpoint(const char* name, const QUrl& url)
{
    if (const auto problem = AccountSessionService::endpointProblem(url)) {
        std::fprintf(stderr, "Vostrand: the %s URL of this build is unusable: %s\n", name, qPrintable(*problem));
        std::abort();
    }
}

// Copies the library's error out of the exception, or returns nothing for another type. The
// pointer must hold an exception, since rethrowing a null one is undefined.
std::optional<TolvaneError> tolvaneErrorOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TolvaneError& tolvane) {
        return tolvane;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

const QList<QLatin1String>& AccountSessionService::legacyKeys()
{
    static const QList<QLatin1String> keys {
        QLatin1String("vostrand.tolvaneAccountID"),        QLatin1String("vostrand.tolvaneAccountEmail"),
        QLatin1String("vostrand.appSessionExpiresAt"),     QLatin1String("vostrand.pendingAuthState"),
        QLatin1String("vostrand.pendingAuthNonce"),        QLatin1String("vostrand.pendingAuthCodeVerifier"),
        QLatin1String("vostrand.pendingAuthStartedAt"),    QLatin1String("vostrand.pendingAuthLoopbackPort"),
        QLatin1String("vostrand.pendingAuthAction"),
    };
    return keys;
}

// Fills the library's side only. The settings and browser launcher stay unset for the caller to
// supply; without settings a failed sign-out is not remembered for the next launch.
AccountSessionService::Dependencies AccountSessionService::Dependencies::standard()
{
    Dependencies dependencies;
    dependencies.authorityURL = ServiceEndpoints::authUrl();
    dependencies.identityURL = ServiceEndpoints::identityUrl();
    dependencies.clientVersion = Constants::version();
    // The analytics install identity; read after the analytics layer has its settings, or it is not kept.
    dependencies.installID = Analytics::deviceDistinctID();
    dependencies.transport = tolvane::LocalServiceTransport::standard();
    return dependencies;
}

std::optional<QString> AccountSessionService::endpointProblem(const QUrl& url)
{
    // Tested first because an empty QUrl also counts as invalid, and empty has to mean "account
    // off" and not "bad URL".
    if (url.isEmpty())
        return std::nullopt;
    if (!url.isValid())
        return QStringLiteral("not a URL");
    // QUrl keeps the scheme in lower case, so a URL written with HTTPS passes this comparison too.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return QStringLiteral("not an http or https URL");
    if (url.host().isEmpty())
        return QStringLiteral("no host");
    // A path is accepted, but the same URL with ?x=1 or #top behind it is refused.
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QStringLiteral("a query, fragment or user name");
    return std::nullopt;
}

// Reads only the library's side of the dependencies and never their manager member, which the
// constructor has already moved out when it calls this.
TolvaneConfig AccountSessionService::makeConfig(const Dependencies& dependencies)
{
    TolvaneConfig config;
    config.authorityURL = dependencies.authorityURL;
    config.identityURL = dependencies.identityURL;
    config.appSlug = appSlug;
    config.clientID = clientID;
    config.clientVersion = dependencies.clientVersion;
    config.libVersion = tolvane::TolvaneAccountLibrary::libVersion;
    config.redirectURI = QUrl(redirectURI);
    config.preferredScheme = tolvane::AuthScheme::systemBrowser;
    config.keychainAccessGroup = std::nullopt;
    config.scopes = {scope};
    config.urlSession = dependencies.transport;
    // Without one the manager takes the library's own install identity.
    if (!dependencies.installID.isEmpty())
        config.installID = dependencies.installID;
    return config;
}

AccountSessionService::AccountSessionService(Dependencies dependencies, QObject* parent)
    : Account(parent)
    , m_dependencies(std::move(dependencies))
{
    // Both checks come before anything is built, so a bad URL stops the process before the keyring
    // or the manager is involved.
    stopOnBadEndpoint("authorization", m_dependencies.authorityURL);
    stopOnBadEndpoint("identity", m_dependencies.identityURL);
    // Both URLs are needed: with only one of them set the account is off, the manager is still
    // built, but start() launches nothing and beginSignIn refuses.
    m_enabled = !m_dependencies.authorityURL.isEmpty() && !m_dependencies.identityURL.isEmpty();
    if (!m_dependencies.transport)
        m_dependencies.transport = tolvane::LocalServiceTransport::standard();

    // From here on m_dependencies.manager is moved from and must not be read; the defaults below
    // are filled into the local copy.
    auto managerDependencies = std::move(m_dependencies.manager);
    if (!managerDependencies.storage)
        managerDependencies.storage = std::make_shared<KeychainStorage>(appSlug, std::nullopt);
    // The clock is passed on without a move because the manager needs it as well. The callback
    // looks up the log sink only when a message comes, which is why it can be made before the
    // default sink is set further down.
    m_keyringWatch = std::make_unique<KeyringWatch>(KeyringWatch::Dependencies {
        m_dependencies.keyringAnswerLimit, m_dependencies.timers, managerDependencies.clock,
        [this](LogLevel level, const QString& message) { log(level, message); }});
    connect(m_keyringWatch.get(), &KeyringWatch::isWaitingChanged, this, &Account::isWaitingForKeyringChanged);
    // The watched storage has to replace the plain one before the manager takes it, otherwise the
    // manager's keyring calls would pass by the watch and isWaitingForKeyring would not see them.
    managerDependencies.storage = m_keyringWatch->watch(std::move(managerDependencies.storage));
    // A browser driver given by the caller wins over the launcher. With neither, the driver stays
    // empty.
    if (!managerDependencies.browserDriver && m_dependencies.browserLauncher)
        managerDependencies.browserDriver = tolvane::oauthSignInDrivers(m_dependencies.browserLauncher);
    if (!managerDependencies.appleDriver)
        managerDependencies.appleDriver =
            tolvane::appleSignInDrivers(std::make_shared<tolvane::UnavailableAppleIdAuthorizer>());
    // The transport default must be set by now, since makeConfig hands that pointer to the library
    // as it finds it.
    m_manager = std::make_unique<tolvane::TolvaneAccountManager>(makeConfig(m_dependencies),
                                                                 std::move(managerDependencies));

    // The window provider and the log sink are called without a check later on, so both must be
    // set when construction ends. The analytics members may stay empty and are tested at each
    // call.
    if (!m_dependencies.window)
        m_dependencies.window = defaultWindow;
    if (!m_dependencies.log) {
        m_dependencies.log = [](LogLevel level, const QString& category, const QString& message) {
            DiagnosticLog::shared().log(level, category, message);
        };
    }
    if (m_dependencies.settings) {
        for (const QLatin1String key : legacyKeys())
            m_dependencies.settings->remove(key);
    }
}

// Members are destroyed in reverse order of declaration: first the state subscription, then the
// manager, then the keyring watch whose storage the manager was using. Keep that order in the
// class when adding members.
AccountSessionService::~AccountSessionService() = default;

// The subscription is made before the launch step so that the states this step brings about are
// mirrored, and it is made with the account off as well.
void AccountSessionService::start()
{
    // Applied at once, not queued: whoever reacts to the transition (the sign-in's completion, analytics) sees the
    // new account already mirrored here.
    m_managerStateSubscription =
        m_manager->onStateChange([self = QPointer<AccountSessionService>(this)](const TolvaneAccountState& state) {
            if (self)
                self->applyManagerState(state);
        });
    if (m_enabled) {
        // Raised before runLaunch because the coroutine starts running at once and may already
        // lower the flag before the call returns. The returned task is dropped; the coroutine
        // carries on without it.
        setRestoring(true);
        runLaunch();
    }
}

QCoro::Task<void> AccountSessionService::runLaunch()
{
    const QPointer<AccountSessionService> self(this);
    // A pending sign-out takes the place of the restore, so a session the user has signed out of
    // is not brought back. If the delete fails again, signOut keeps the mark and the next launch
    // tries once more.
    if (isSignOutPending()) {
        auto signingOut = signOut();
        co_await signingOut;
    } else {
        auto restoring = m_manager->restore();
        co_await restoring;
        // Both conditions are read after the await because the refusal may arrive while the
        // restore is under way. Being offline alone does not mean that the application is
        // quitting.
        if (self && m_refreshesRefused && m_manager->isOffline())
            log(LogLevel::info, QStringLiteral("restore: the stored session had expired and the app is quitting: "
                                               "kept, not refreshed, for the next launch"));
    }
    if (self)
        setRestoring(false);
}

// The flag is kept here too so that runLaunch can tell a refused refresh from an ordinary offline
// restore. Nothing turns it off again.
void AccountSessionService::refuseRefreshes()
{
    m_refreshesRefused = true;
    m_manager->refuseRefreshes();
}

QStringList AccountSessionService::settleForQuit(std::chrono::steady_clock::time_point deadline)
{
    return unfinishedAtQuit(m_manager->settleForQuit(deadline));
}

// Turns the manager's leftovers into phrases for the caller; an empty list means that nothing was
// left.
QStringList AccountSessionService::unfinishedAtQuit(const tolvane::TolvaneAccountManager::Unsettled& left)
{
    QStringList unfinished;
    // Once the service answers a refresh it has spent the stored token: a rotation that is not stored signs the
    // next launch out.
    if (left.refresh)
        unfinished.append(QStringLiteral("a session refresh unanswered (if the service rotated the session, the next "
                                         "launch finds the stored one spent and is signed out)"));
    // Which keyring calls were left says what the next launch finds: nothing lost to a read, the stored session as it
    // was before a write that did not land.
    if (left.launchRead)
        unfinished.append(QStringLiteral("the account's keyring read at launch"));
    if (left.reads)
        unfinished.append(QStringLiteral("the account's keyring reads"));
    if (left.writes)
        unfinished.append(QStringLiteral("the account's keyring writes"));
    // The general phrase is used only when no finer one applies. With storage and writes both set,
    // the list names just the keyring writes.
    if (left.storage && !left.launchRead && !left.reads && !left.writes)
        unfinished.append(QStringLiteral("the account's keyring calls"));
    return unfinished;
}

// Mirror

void AccountSessionService::applyManagerState(const TolvaneAccountState& state)
{
    switch (state.kind()) {
    case TolvaneAccountState::Kind::signingIn:
        setAuthenticating(state.pending());
        return;
    // The order counts: the account is mirrored first and analytics is told afterwards, so a
    // listener reading this object from an analytics call finds the new account.
    case TolvaneAccountState::Kind::signedIn: {
        setAuthenticating(false);
        const auto& account = *state.account();
        const QString id = account.tolvaneAccountId.raw;
        // Has to be compared before the setter runs, as afterwards the two are equal. If signedIn
        // comes again for the same account, the analytics context gets the current token but
        // identify is not repeated.
        const bool changed = id != m_tolvaneAccountID;
        setTolvaneAccountID(id);
        setAccountEmail(account.emailPrimary);
        std::optional<QString> token;
        // currentSession reads the manager's own state and stored session, not the state passed
        // in. Without a stored session the context is set with the account and no token.
        if (const auto session = currentSession())
            token = session->tas;
        if (m_dependencies.analytics.configureAuthContext)
            m_dependencies.analytics.configureAuthContext(id, token);
        if (changed && m_dependencies.analytics.identify)
            m_dependencies.analytics.identify(id);
        return;
    }
    // A failure ends only the running sign-in; the mirrored account ID and email stay as they
    // were.
    case TolvaneAccountState::Kind::failed:
        setAuthenticating(false);
        return;
    case TolvaneAccountState::Kind::signedOut: {
        // Taken before the ID is cleared. A signedOut state with no account mirrored, such as on a
        // first launch, therefore does not reset the analytics identity.
        const bool hadAccount = !m_tolvaneAccountID.isEmpty();
        setTolvaneAccountID({});
        setAccountEmail({});
        setAuthenticating(false);
        if (m_dependencies.analytics.configureAuthContext)
            m_dependencies.analytics.configureAuthContext(std::nullopt, std::nullopt);
        if (hadAccount && m_dependencies.analytics.reset)
            m_dependencies.analytics.reset();
        return;
    }
    }
}

// The field is set before the signals so that slots read the new value. The display text depends
// on both ID and email, so one sign-in can announce it twice: first with the new ID, then with the
// new email.
void AccountSessionService::setTolvaneAccountID(const QString& id)
{
    if (m_tolvaneAccountID == id)
        return;
    m_tolvaneAccountID = id;
    emit tolvaneAccountIDChanged();
    emit accountDisplayChanged();
}

void AccountSessionService::setAccountEmail(const QString& email)
{
    if (m_accountEmail == email)
        return;
    m_accountEmail = email;
    emit accountEmailChanged();
    emit accountDisplayChanged();
}

void AccountSessionService::setAuthenticating(bool authenticating)
{
    if (m_isAuthenticating == authenticating)
        return;
    m_isAuthenticating = authenticating;
    emit isAuthenticatingChanged();
}

void AccountSessionService::setRestoring(bool restoring)
{
    if (m_isRestoring == restoring)
        return;
    m_isRestoring = restoring;
    emit isRestoringChanged();
}

// Only a stored boolean true counts. A missing key, another type such as the text "true", or
// absent settings all mean that nothing is pending.
bool AccountSessionService::isSignOutPending() const
{
    if (!m_dependencies.settings)
        return false;
    const auto value = m_dependencies.settings->value(SettingsKeys::accountSignOutPending);
    return value && value->typeId() == QMetaType::Bool && value->toBool();
}

// Writes only on a change, and clears the mark by removing the key instead of storing false.
void AccountSessionService::setSignOutPending(bool pending)
{
    if (!m_dependencies.settings || isSignOutPending() == pending)
        return;
    if (pending)
        m_dependencies.settings->setValue(SettingsKeys::accountSignOutPending, true);
    else
        m_dependencies.settings->remove(SettingsKeys::accountSignOutPending);
}

void AccountSessionService::log(LogLevel level, const QString& message) const
{
    m_dependencies.log(level, kAuth, message);
}

void AccountSessionService::track(const QString& name, const QVariantMap& properties) const
{
    if (m_dependencies.analytics.track)
        m_dependencies.analytics.track(name, properties);
}

// Actions

QCoro::Task<SignInResult> AccountSessionService::beginSignIn(std::optional<AccountProvider> provider)
{
    const QPointer<AccountSessionService> self(this);
    QWindow* window = m_dependencies.window();
    // Refused before the authenticating flag, the event or the log line, so a refusal leaves no
    // trace and nothing to undo.
    if (!window || !m_enabled)
        co_return SignInResult::failed(unavailableText);

    // Raised before the manager is asked, so the flag does not depend on when its first signingIn
    // state arrives. A later state with the same value emits no second signal.
    setAuthenticating(true);
    // An empty hint means that the user picks the provider later; the event reports it as "none"
    // and the log line as "picker".
    const QString hint = provider ? platform::rawValue(*provider) : QString();
    const QVariantMap properties {{QStringLiteral("source"), QStringLiteral("tolvane_account")},
                                  {QStringLiteral("auth_transport"), kTransport},
                                  {QStringLiteral("provider_hint"), hint.isEmpty() ? QStringLiteral("none") : hint}};
    track(AnalyticsEvents::kAuthStarted, properties);
    log(LogLevel::info, QStringLiteral("sign-in started (provider=") + (hint.isEmpty() ? QStringLiteral("picker") : hint)
                            + QStringLiteral(", transport=") + kTransport + QLatin1Char(')'));

    // The exception is kept, not handled in the catch block, so that the check for a destroyed
    // service comes before any member is used.
    std::exception_ptr error;
    try {
        auto signingIn = m_manager->signIn(window, provider, std::nullopt);
        co_await signingIn;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return error ? SignInResult::failed(unavailableText) : SignInResult::success();

    // For a new account this identify follows the one made in applyManagerState. When the same
    // account signs in again, it is the only one.
    if (!error) {
        // The signed-in state is mirrored already (the observer runs inside the transition).
        if (m_dependencies.analytics.identify)
            m_dependencies.analytics.identify(m_tolvaneAccountID);
        track(AnalyticsEvents::kAuthCompleted, properties);
        log(LogLevel::info, QStringLiteral("sign-in completed (ta_id present=")
                                + (m_tolvaneAccountID.isEmpty() ? QStringLiteral("false") : QStringLiteral("true"))
                                + QLatin1Char(')'));
        co_return SignInResult::success();
    }

    // Does nothing if the manager's state change has already lowered the flag.
    setAuthenticating(false);
    const auto tolvane = tolvaneErrorOf(error);
    // A cancel is the user's choice, so it is logged as information and not as a warning, though
    // it still closes the started event with an auth_failed one.
    if (tolvane && tolvane->kind() == TolvaneError::Kind::authorizationCancelled) {
        log(LogLevel::info, QStringLiteral("sign-in cancelled by user"));
        track(AnalyticsEvents::kAuthFailed,
              {{QStringLiteral("error"), QStringLiteral("cancelled")}, {QStringLiteral("auth_transport"), kTransport}});
        co_return SignInResult::cancelled();
    }
    // One error takes three forms here. A keychainFailure with status 5 is logged as
    // TolvaneError.keychainFailure(status: 5), recorded in the event as keychainFailure(status:
    // 5), and shown to the user in the words of friendlySignInError.
    log(LogLevel::warn, QStringLiteral("sign-in failed: ") + describe(error));
    track(AnalyticsEvents::kAuthFailed,
          {{QStringLiteral("error"), textualForm(error)}, {QStringLiteral("auth_transport"), kTransport}});
    co_return SignInResult::failed(friendlySignInError(error));
}

// The native sheet records its own transport; a failure other than a cancel is the caller's cue to go on in the
// browser, which records its own events.
QCoro::Task<SignInResult> AccountSessionService::signInWithApple(QWindow* window)
{
    const QPointer<AccountSessionService> self(this);
    track(AnalyticsEvents::kAuthStarted, nativeAppleProperties());
    // The outcome is collected in these two locals because the handlers run before it is known
    // whether the service still exists. Neither being set means success.
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        auto signingIn = m_manager->signInWithApple(window);
        co_await signingIn;
    } catch (const TolvaneError& error) {
        if (error.kind() == TolvaneError::Kind::authorizationCancelled)
            cancelled = true;
        else
            failure = QString::fromUtf8(error.what());
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return failure ? SignInResult::failed(unavailableText) : SignInResult::cancelled();
    // Unlike in beginSignIn, a cancel here records no closing event and no log line.
    if (cancelled)
        co_return SignInResult::cancelled();
    if (failure) {
        log(LogLevel::warn, QStringLiteral("SIWA sign-in failed (non-cancelled): ") + *failure);
        track(AnalyticsEvents::kAuthFailed, {{QStringLiteral("transport"), QStringLiteral("siwa_native")},
                                             {QStringLiteral("provider_hint"), platform::rawValue(AccountProvider::apple)},
                                             {QStringLiteral("reason"), *failure}});
        // The result carries the error's raw text, the same as in the event, and not a sentence
        // from friendlySignInError.
        co_return SignInResult::failed(*failure);
    }
    QVariantMap properties = nativeAppleProperties();
    // Left out of the event when the manager does not know, so that unknown is not counted as
    // false.
    if (const auto isNew = lastAppleSignInIsNewUser())
        properties.insert(QStringLiteral("is_new_user"), *isNew);
    track(AnalyticsEvents::kAuthCompleted, properties);
    if (m_dependencies.analytics.identify)
        m_dependencies.analytics.identify(m_tolvaneAccountID);
    co_return SignInResult::success();
}

bool AccountSessionService::isNativeAppleAvailable() const
{
    return m_manager->isAppleSignInAvailable();
}

std::optional<bool> AccountSessionService::lastAppleSignInIsNewUser() const
{
    return m_manager->lastAppleSignInIsNewUser();
}

// Says whether cancelling is offered at all, not whether a sign-in is running; isAuthenticating
// tells that.
bool AccountSessionService::canCancelSignIn() const
{
    return m_enabled;
}

void AccountSessionService::cancelSignIn()
{
    m_manager->cancelSignIn();
}

// Drops the result of fullReset; a failed delete is still remembered through the pending sign-out
// mark.
QCoro::Task<> AccountSessionService::reset()
{
    auto resetting = fullReset();
    co_await resetting;
}

QCoro::Task<bool> AccountSessionService::fullReset()
{
    const QPointer<AccountSessionService> self(this);
    bool deleted = true;
    try {
        auto signingOut = m_manager->signOut();
        co_await signingOut;
    } catch (...) {
        // The error is not passed on or logged, because the direct delete below gets a second
        // chance to remove the session.
        deleted = false;
    }
    // The manager goes with the service, so the second delete can no longer be started.
    if (!self)
        co_return deleted;
    // The device key stays: the device keeps its proof-of-possession key across resets.
    auto deleting =
        m_manager->deleteStoredItems({KeychainStorage::Keys::oidcAuthState, KeychainStorage::Keys::dpopJwkThumbprint});
    // One successful attempt is enough: if signOut threw but this delete works, false becomes true
    // and the pending mark is cleared. The await stands on the left because the short-circuit
    // would otherwise skip it whenever signOut had succeeded.
    deleted = co_await deleting || deleted;
    if (self)
        setSignOutPending(!deleted);
    co_return deleted;
}

std::optional<AccountSession> AccountSessionService::currentSession() const
{
    const auto& state = m_manager->state();
    if (state.kind() != TolvaneAccountState::Kind::signedIn || !state.account())
        return std::nullopt;
    // Being signed in is not enough, as the token comes from the stored session while the ID and
    // email come from the state. If either is missing, the caller gets no session instead of a
    // partial one.
    const auto stored = m_manager->storedSession();
    if (!stored)
        return std::nullopt;
    return AccountSession {stored->tas, state.account()->tolvaneAccountId.raw, state.account()->emailPrimary};
}

// No proof from the manager is passed on as nothing, not as an empty byte array, so the caller can
// tell the two apart.
std::optional<QByteArray> AccountSessionService::proof(const QUrl& htu, const QByteArray& htm,
                                                       const QString& accessToken)
{
    const auto proof = m_manager->generateDPoPProof(htu, QString::fromLatin1(htm), accessToken);
    if (!proof)
        return std::nullopt;
    return proof->toUtf8();
}

// A failed sign-out does not reach the caller as an exception: it ends as a log line and the
// pending mark.
QCoro::Task<> AccountSessionService::signOut()
{
    const QPointer<AccountSessionService> self(this);
    bool deleted = true;
    try {
        auto signingOut = m_manager->signOut();
        co_await signingOut;
    } catch (const TolvaneError& error) {
        deleted = false;
        if (self)
            log(LogLevel::warn, QStringLiteral("signOut: bridge signOut failed: ") + error.errorDescription());
    } catch (...) {
        deleted = false;
        if (self)
            log(LogLevel::warn, QStringLiteral("signOut: bridge signOut failed: ") + describe(std::current_exception()));
    }
    // Success also clears a mark left by an earlier launch, which is how the retry in runLaunch
    // comes to an end.
    if (self)
        setSignOutPending(!deleted);
}

// Texts

QString AccountSessionService::accountDisplay(const QString& email, const QString& accountID)
{
    if (!email.isEmpty()) {
        // Compared in lower case because domains ignore case. The "@" in front keeps out longer
        // domains that merely end in the same letters.
        if (email.toLower().endsWith(QLatin1Char('@') + privateRelayDomain))
            return QStringLiteral("Signed in with Apple");
        return email;
    }
    // The short form keeps 8 + 4 = 12 characters, so an ID of up to 12 is shown whole. For
    // example, acct_0123456789 with its 15 characters becomes acct_012...6789.
    if (accountID.size() < 13)
        return accountID;
    return accountID.left(8) + QStringLiteral("...") + accountID.right(4);
}

QString AccountSessionService::friendlySignInError(const std::exception_ptr& error)
{
    const auto tolvane = tolvaneErrorOf(error);
    // During a sign-in the user has no session that could expire, so the library's wording is
    // replaced by the general text.
    if (tolvane && tolvane->kind() == TolvaneError::Kind::sessionExpired)
        return didNotCompleteText;
    QString description;
    if (tolvane) {
        description = tolvane->errorDescription();
    } else {
        // Rethrown to find out whether it is a transport error, whose text becomes a sentence.
        // Other types leave the description empty.
        try {
            std::rethrow_exception(error);
        } catch (const platform::TransportError& transport) {
            description = QStringLiteral("Sign-in failed: ")
                + tolvane::SignInFailureText::sentence(QString::fromUtf8(transport.what()));
        } catch (...) {
        }
    }
    // Also covers a library error whose own description is empty, so the user never gets a blank
    // message.
    return description.isEmpty() ? didNotCompleteText : description;
}

QString AccountSessionService::textualForm(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TolvaneError& tolvane) {
        return caseText(tolvane);
    } catch (const platform::TransportError& transport) {
        return QString::fromUtf8(transport.what());
    } catch (const std::exception& other) {
        // The exception is caught by reference, so typeid gives its actual type: a
        // std::runtime_error is reported under that name and not as std::exception. Its message is
        // left out.
        return typeName(typeid(other));
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

QString AccountSessionService::describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TolvaneError& tolvane) {
        return QStringLiteral("TolvaneError.") + caseText(tolvane);
    } catch (const platform::TransportError& transport) {
        // The log gets the numeric code where textualForm gives the transport's own text: code 7
        // becomes URLError(7). Transport errors of other kinds are named by type alone.
        if (transport.isUrlLoading())
            return QStringLiteral("URLError(") + QString::number(transport.code()) + QLatin1Char(')');
        return typeName(typeid(transport));
    } catch (const std::exception& other) {
        return typeName(typeid(other));
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

} // namespace vostrand
