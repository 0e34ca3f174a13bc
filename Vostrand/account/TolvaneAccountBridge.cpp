/*
 * Turns the build's service URLs, version and install identity into the account library's
 * configuration and owns the manager built from it. The constructor checks both URLs first, then
 * fills in defaults for what the caller left out, and creates the manager last. After that the
 * bridge works through the manager: a session is put together from the manager's state and its
 * stored token, and a reset is a coroutine that signs out and then deletes stored items, checking
 * after each wait that the bridge still exists.
 */
#include "Vostrand/account/TolvaneAccountBridge.h"

#include "TolvaneAccount/session/LocalServiceTransport.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneAccountLibrary.h"
#include "TolvaneAccount/session/UnavailableAppleIdAuthorizer.h"
#include "TolvaneAccount/signin/SystemSignInDrivers.h"
#include "Vostrand/analytics/Analytics.h"
#include "Vostrand/settings/Constants.h"
#include "Vostrand/settings/ServiceEndpoints.h"

#include <QPointer>

#include <cstdio>
#include <cstdlib>

namespace vostrand {

using tolvane::KeychainStorage;
using tolvane::TolvaneConfig;

namespace {

// Prints the reason and aborts, so a wrong URL shows at start and not at the first sign-in. An
// empty URL passes, because endpointProblem() reports nothing for it.
void stopOnBadEndpoint(const char* name, const QUrl& url)
{
    if (const auto problem = TolvaneAccountBridge::endpointProblem(url)) {
        std::fprintf(stderr, "Vostrand: the %s URL of this build is unusable: %s\n", name, qPrintable(*problem));
        std::abort();
    }
}

} // namespace

TolvaneAccountBridge::Dependencies TolvaneAccountBridge::Dependencies::standard()
{
    // browserLauncher and manager stay empty here, so a caller that wants browser sign-in has to
    // add a launcher or a driver.
    Dependencies dependencies;
    dependencies.authorityURL = ServiceEndpoints::authUrl();
    dependencies.identityURL = ServiceEndpoints::identityUrl();
    dependencies.clientVersion = Constants::version();
    // The analytics install identity; read after the analytics layer has its settings, or it is not kept.
    dependencies.installID = Analytics::deviceDistinctID();
    dependencies.transport = tolvane::LocalServiceTransport::standard();
    return dependencies;
}

std::optional<QString> TolvaneAccountBridge::endpointProblem(const QUrl& url)
{
    // Has to come before the validity test: an empty QUrl is also invalid, yet here it means that
    // the account is off.
    if (url.isEmpty())
        return std::nullopt;
    if (!url.isValid())
        return QStringLiteral("not a URL");
    // QUrl holds the scheme in lower case, so comparing with lower-case literals is enough.
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return QStringLiteral("not an http or https URL");
    if (url.host().isEmpty())
        return QStringLiteral("no host");
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QStringLiteral("a query, fragment or user name");
    return std::nullopt;
}

TolvaneConfig TolvaneAccountBridge::makeConfig(const Dependencies& dependencies)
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

TolvaneAccountBridge::TolvaneAccountBridge(Dependencies dependencies, QObject* parent)
    : QObject(parent)
{
    stopOnBadEndpoint("authorization", dependencies.authorityURL);
    stopOnBadEndpoint("identity", dependencies.identityURL);
    // Both URLs are needed: with only one of them set the process starts, but the account is off.
    m_enabled = !dependencies.authorityURL.isEmpty() && !dependencies.identityURL.isEmpty();
    if (!dependencies.transport)
        dependencies.transport = tolvane::LocalServiceTransport::standard();

    // The bridge and the manager share this one storage object, whether it was passed in or made
    // here.
    m_storage = dependencies.manager.storage ? dependencies.manager.storage
                                             : std::make_shared<KeychainStorage>(appSlug, std::nullopt);
    auto managerDependencies = dependencies.manager;
    managerDependencies.storage = m_storage;
    if (!managerDependencies.browserDriver && dependencies.browserLauncher)
        managerDependencies.browserDriver = tolvane::oauthSignInDrivers(dependencies.browserLauncher);
    if (!managerDependencies.appleDriver)
        managerDependencies.appleDriver =
            tolvane::appleSignInDrivers(std::make_shared<tolvane::UnavailableAppleIdAuthorizer>());
    // Comes last because makeConfig() copies the transport, which may only have been filled in
    // above.
    m_manager = std::make_unique<tolvane::TolvaneAccountManager>(makeConfig(dependencies),
                                                                 std::move(managerDependencies));
}

TolvaneAccountBridge::~TolvaneAccountBridge() = default;

std::optional<AccountSession> TolvaneAccountBridge::currentSession() const
{
    // The account comes from the manager's state and the token from storage, so both must be
    // present; either one missing gives no session.
    const auto& state = m_manager->state();
    if (state.kind() != tolvane::TolvaneAccountState::Kind::signedIn || !state.account())
        return std::nullopt;
    const auto stored = m_manager->storedSession();
    if (!stored)
        return std::nullopt;
    return AccountSession {stored->tas, state.account()->tolvaneAccountId.raw, state.account()->emailPrimary};
}

QCoro::Task<bool> TolvaneAccountBridge::fullReset()
{
    // The bridge can be destroyed while the coroutine is suspended. After each co_await this
    // pointer is tested before a member is used or the signal is emitted.
    const QPointer<TolvaneAccountBridge> self(this);
    bool deleted = true;
    try {
        auto signingOut = m_manager->signOut();
        co_await signingOut;
    } catch (...) {
        // A failed sign-out does not end the reset; the items below are still deleted.
        deleted = false;
    }
    if (!self)
        co_return deleted;
    // The device key stays: the device keeps its proof-of-possession key across resets.
    auto deleting =
        m_manager->deleteStoredItems({KeychainStorage::Keys::oidcAuthState, KeychainStorage::Keys::dpopJwkThumbprint});
    deleted = co_await deleting || deleted;
    if (!self)
        co_return deleted;
    emit resetFinished(deleted);
    co_return deleted;
}

} // namespace vostrand
