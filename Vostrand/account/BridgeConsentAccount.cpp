/*
 * Answers the consent service from the account bridge, asked afresh on each call through a weak
 * pointer, so that once the bridge is destroyed both questions get none. The bridge's session is
 * narrowed to the three fields of ConsentSession, and the proof text goes back as UTF-8 bytes.
 */
#include "Vostrand/account/BridgeConsentAccount.h"

#include "Vostrand/account/TolvaneAccountBridge.h"

namespace vostrand {

BridgeConsentAccount::BridgeConsentAccount(TolvaneAccountBridge& bridge)
    : m_bridge(&bridge)
{
}

std::optional<ConsentSession> BridgeConsentAccount::currentSession()
{
    if (!m_bridge)
        return std::nullopt;
    const auto session = m_bridge->currentSession();
    if (!session)
        return std::nullopt;
    return ConsentSession {session->tas, session->accountID, session->email};
}

std::optional<QByteArray> BridgeConsentAccount::dpopProof(const QUrl& htu, const QByteArray& htm,
                                                          const QString& accessToken)
{
    if (!m_bridge)
        return std::nullopt;
    const auto proof = m_bridge->manager().generateDPoPProof(htu, QString::fromLatin1(htm), accessToken);
    if (!proof)
        return std::nullopt;
    return proof->toUtf8();
}

} // namespace vostrand
