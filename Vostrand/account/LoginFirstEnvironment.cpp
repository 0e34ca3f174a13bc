/*
 * Gathers the sign-in flow's dependencies once and gives a copy of them to each flow it makes. The
 * constructor over Inputs turns them into callbacks for the window, screen, consents, region and
 * links; the other takes a finished set and leaves m_consentService null. createFlow() reads only
 * the stored set, so it works the same after either.
 */
#include "Vostrand/account/LoginFirstEnvironment.h"

#include "Platform/UrlJoin.h"
#include "Vostrand/account/Account.h"
#include "Vostrand/account/SignupConsentService.h"
#include "Vostrand/core/UrlOpener.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>
#include <QWindow>

namespace vostrand {

QUrl LoginFirstEnvironment::privacyURL(const QUrl& website)
{
    return platform::joinUrl(website, u"privacy/vostrand");
}

QUrl LoginFirstEnvironment::termsURL(const QUrl& website)
{
    return platform::joinUrl(website, u"terms/vostrand");
}

LoginFirstEnvironment::LoginFirstEnvironment(Inputs inputs, QObject* parent)
    : QObject(parent)
{
    SignupConsentService::Config consent;
    consent.transport = inputs.transport;
    consent.identityURL = inputs.identityURL;
    consent.marketingURL = inputs.marketingURL;
    m_consentService = std::make_unique<SignupConsentService>(std::move(consent));

    LoginFirstFlowModel::Dependencies& flow = m_dependencies;
    flow.account = inputs.account;
    flow.reachability = inputs.reachability;
    flow.localService = inputs.localService;
    // The key window, else the main window.
    flow.window = [mainWindow = inputs.mainWindow]() -> QWindow* {
        if (QWindow* focus = QGuiApplication::focusWindow())
            return focus;
        return mainWindow ? mainWindow() : nullptr;
    };
    // Unlike the window above, the screen follows the main window whatever has the focus; the
    // primary screen serves when there is no main window or it has no screen.
    flow.screen = [mainWindow = inputs.mainWindow]() -> QScreen* {
        if (QWindow* window = mainWindow ? mainWindow() : nullptr; window && window->screen())
            return window->screen();
        return QGuiApplication::primaryScreen();
    };
    // Holds plain pointers to the consent service, which this object owns, and to the account.
    // Flows keep copies of this callback, so none may submit after this object is destroyed.
    flow.submitConsents = [service = m_consentService.get(),
                           account = inputs.account](bool marketingChecked, bool touched) -> QCoro::Task<void> {
        return service->submit(*account, marketingChecked, touched);
    };
    flow.region = SignupConsentService::systemRegion;
    flow.privacyURL = privacyURL(inputs.websiteURL);
    flow.termsURL = termsURL(inputs.websiteURL);
    // Left empty without an opener; the flow tests for that before it opens a link.
    if (UrlOpener* opener = inputs.opener)
        flow.openUrl = [opener](const QUrl& url) { opener->openUrl(url); };
    flow.track = std::move(inputs.track);
    flow.reviewing = inputs.reviewing;
}

LoginFirstEnvironment::LoginFirstEnvironment(LoginFirstFlowModel::Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

LoginFirstEnvironment::~LoginFirstEnvironment() = default;

LoginFirstFlowModel* LoginFirstEnvironment::createFlow(const QString& initialStep, QObject* owner) const
{
    const LoginFirstStep step = initialStep == QLatin1String("consentConfirm") ? LoginFirstStep::consentConfirm
                                                                               : LoginFirstStep::signIn;
    auto* flow = new LoginFirstFlowModel(step, m_dependencies, owner);
    // QML would otherwise take over an object returned to it without a parent and could collect
    // it. With a null owner, the caller therefore has to delete the flow.
    QQmlEngine::setObjectOwnership(flow, QQmlEngine::CppOwnership);
    return flow;
}

} // namespace vostrand
