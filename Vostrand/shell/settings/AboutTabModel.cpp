/*
 * Serves the About tab's texts and runs the local reset as a coroutine. performReset() admits one
 * run at a time through m_resetting; runReset() then awaits the account's sign-out and reset
 * before clearing local state and asking the window to close.
 */
#include "Vostrand/shell/settings/AboutTabModel.h"

#include "Vostrand/analytics/AnalyticsEvents.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/account/Account.h"

#include <QPointer>

namespace vostrand {

AboutTabModel::AboutTabModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

AboutTabModel::~AboutTabModel() = default;

void AboutTabModel::setShowResetConfirm(bool show)
{
    if (m_showResetConfirm == show)
        return;
    m_showResetConfirm = show;
    emit showResetConfirmChanged();
}

void AboutTabModel::performReset()
{
    setShowResetConfirm(false);
    if (m_resetting)
        return;
    // Set before runReset(), which without an account never suspends and clears the flag again
    // within this same call.
    m_resetting = true;
    emit isResettingChanged();
    if (m_services.track)
        m_services.track(AnalyticsEvents::kSettingsResetLocalData, {});
    runReset();
}

QCoro::Task<> AboutTabModel::runReset()
{
    // Either object may be destroyed while a co_await is suspended, so the members are touched
    // again only after this pointer is checked.
    QPointer<AboutTabModel> self(this);
    if (Account* account = m_services.account) {
        QPointer<Account> guard(account);
        auto signOut = account->signOut();
        co_await signOut;
        if (!self || !guard)
            co_return;
        auto reset = account->reset();
        co_await reset;
        if (!self)
            co_return;
    }
    m_services.settings.setHasCompletedOnboarding(false);
    if (m_services.eraseLocalData)
        m_services.eraseLocalData();
    emit closeRequested();
    m_resetting = false;
    emit isResettingChanged();
    emit resetFinished();
}

QString AboutTabModel::versionText() const
{
    // Version "1.2" with build "34" reads "1.2 (34)".
    return m_services.version + QStringLiteral(" (") + m_services.build + u')';
}

void AboutTabModel::openWebsite()
{
    SettingsLinks::open(m_services.urlOpener, m_services.links.website());
}

} // namespace vostrand
