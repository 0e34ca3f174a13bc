#include "Vostrand/shell/settings/AccountTabModel.h"

#include "Vostrand/shell/settings/SettingsAccount.h"

#include <QStringList>

namespace vostrand {

AccountTabModel::AccountTabModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    if (SettingsAccount* account = m_services.account) {
        m_signedIn = !account->accountID().isEmpty();
        connect(account, &SettingsAccount::accountChanged, this, &AccountTabModel::onAccountChanged);
        connect(account, &SettingsAccount::authenticatingChanged, this, &AccountTabModel::isAuthenticatingChanged);
    }
}

AccountTabModel::~AccountTabModel() = default;

QString AccountTabModel::accountDisplay() const
{
    return m_services.account ? m_services.account->accountDisplay() : QString();
}

bool AccountTabModel::isAuthenticating() const
{
    return m_services.account && m_services.account->isAuthenticating();
}

void AccountTabModel::onAccountChanged()
{
    emit accountDisplayChanged();
    const bool signedIn = !m_services.account->accountID().isEmpty();
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    emit signedInChanged();
    if (!signedIn)
        emit closeRequested();
}

void AccountTabModel::startSignIn(const QString& provider)
{
    static const QStringList providers{QStringLiteral("apple"), QStringLiteral("google"), QStringLiteral("email")};
    if (!m_services.account || !providers.contains(provider) || m_services.account->isAuthenticating())
        return;
    m_services.account->beginSignIn(provider);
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
