#pragma once

#include "TolvaneAccount/session/AppleIdAuthorizer.h"

namespace tolvane {

// Linux has no Sign in with Apple sheet: reports itself unavailable and, asked anyway, fails at once with a
// failure that is not a cancellation ("siwa_unavailable").
class UnavailableAppleIdAuthorizer final : public AppleIdAuthorizer {
public:
    static inline const QString errorDomain = QStringLiteral("VostrandAppleID");
    static constexpr int unavailableCode = 1000;

    bool isAvailable() const override { return false; }
    void performRequest(QObject* anchor, QList<Scope> scopes, AuthorizationCallback didComplete,
                        ErrorCallback didFail) override;
};

} // namespace tolvane
