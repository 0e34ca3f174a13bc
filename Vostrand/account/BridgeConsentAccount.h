#pragma once

#include "Vostrand/account/ConsentAccount.h"

#include <QPointer>

namespace vostrand {

class TolvaneAccountBridge;

// The consent service's account over the application's bridge: the signed-in session it stores and DPoP proofs
// from its manager's device key. GUI thread; a bridge that goes away first leaves no session.
class BridgeConsentAccount final : public ConsentAccount {
public:
    explicit BridgeConsentAccount(TolvaneAccountBridge& bridge);

    std::optional<ConsentSession> currentSession() override;
    std::optional<QByteArray> dpopProof(const QUrl& htu, const QByteArray& htm, const QString& accessToken) override;

private:
    QPointer<TolvaneAccountBridge> m_bridge;
};

} // namespace vostrand
