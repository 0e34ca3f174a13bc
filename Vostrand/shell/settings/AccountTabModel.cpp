/*
 * Mirrors the account's state for the Account tab and passes its sign-in and sign-out requests on.
 * Account signals drive the view: onAccountChanged() compares the account ID with the remembered
 * m_signedIn and asks the window to close on a sign-out. Sign-in goes through the local service
 * first when there is one.
 */
#include "Vostrand/shell/settings/AccountTabModel.h"

#include "Platform/RawValueEnum.h"
#include "Vostrand/account/Account.h"
#include "Vostrand/account/AccountProvider.h"
#include "Vostrand/account/LocalServicePreparation.h"

namespace vostrand {

AccountTabModel::AccountTabModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (Account* account = m_services.account) {
        // Seeded before connecting, so a session that already exists is not announced as a new
        // sign-in by the first change signal.
        m_signedIn = !account->tolvaneAccountID().isEmpty();
        connect(account, &Account::tolvaneAccountIDChanged, this, &AccountTabModel::onAccountChanged);
        connect(account, &Account::accountDisplayChanged, this, &AccountTabModel::onAccountChanged);
        connect(account, &Account::isAuthenticatingChanged, this, &AccountTabModel::isAuthenticatingChanged);
        // Restoring is part of isAuthenticating(), so its changes are forwarded as the same
        // signal.
        connect(account, &Account::isRestoringChanged, this, &AccountTabModel::isAuthenticatingChanged);
        connect(account, &Account::isAuthenticatingChanged, this, &AccountTabModel::waitNoteChanged);
        connect(account, &Account::isRestoringChanged, this, &AccountTabModel::waitNoteChanged);
        connect(account, &Account::isWaitingForKeyringChanged, this, &AccountTabModel::waitNoteChanged);
    }
}

AccountTabModel::~AccountTabModel() = default;

QString AccountTabModel::accountDisplay() const
{
    return m_services.account ? m_services.account->accountDisplay() : QString();
}

bool AccountTabModel::isAuthenticating() const
{
    // The buttons wait while the stored session is still being read too: it may sign the user in.
    return m_services.account && (m_services.account->isAuthenticating() || m_services.account->isRestoring());
}

QString AccountTabModel::waitNote() const
{
    // isAuthenticating() is false without an account, which keeps the dereference after it from
    // running on null.
    return isAuthenticating() && m_services.account->isWaitingForKeyring() ? Account::waitingForKeyringText
                                                                           : QString();
}

void AccountTabModel::onAccountChanged()
{
    emit accountDisplayChanged();
    // Connected only when there is an account, hence no null check. An ID going from empty to "a"
    // emits signedInChanged; from "a" to "b" only the display signal goes out; back to empty also
    // requests the close.
    const bool signedIn = !m_services.account->tolvaneAccountID().isEmpty();
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged();
    if (!signedIn)
        emit closeRequested();
}

void AccountTabModel::startSignIn(const QString& provider)
{
    // An unknown provider string yields no value and the request is dropped, as it is while a
    // sign-in or restore is under way.
    const auto known = platform::fromRawValue<AccountProvider>(provider);
    if (!m_services.account || !known || isAuthenticating())
        return;
    // Every provider takes the browser here; the window follows the account's state, not the outcome.
    if (!m_services.localService) {
        m_services.account->beginSignIn(*known);
        return;
    }
    // The app's own service is checked, and started again when it went away, first.
    m_services.localService->whenReady(this, [this, provider = *known](bool ready) {
        // Asked again because a sign-in or restore may have begun between the request and this
        // callback.
        if (ready && !isAuthenticating())
            m_services.account->beginSignIn(provider);
    });
}

void AccountTabModel::signOut()
{
    if (m_services.account)
        m_services.account->signOut();
}

void AccountTabModel::openAccountPage()
{
    SettingsLinks::open(m_services.urlOpener, m_services.links.accountPage());
}

} // namespace vostrand
