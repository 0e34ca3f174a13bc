#pragma once

#include "Vostrand/account/ConsentAccount.h"

#include <functional>
#include <optional>

namespace accounttest {

// A consent account with a session and a proof maker chosen by the test.
class FakeConsentAccount final : public vostrand::ConsentAccount {
public:
    std::optional<vostrand::ConsentSession> session;
    std::function<std::optional<QByteArray>(const QUrl&, const QByteArray&, const QString&)> prove;

    std::optional<vostrand::ConsentSession> currentSession() override { return session; }
    std::optional<QByteArray> dpopProof(const QUrl& htu, const QByteArray& htm, const QString& token) override
    {
        if (!prove)
            return std::nullopt;
        return prove(htu, htm, token);
    }
};

} // namespace accounttest
