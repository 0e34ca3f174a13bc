#pragma once

#include "Platform/Clock.h"
#include "ReferenceService/ServiceMessage.h"

#include <QByteArray>
#include <QHash>

#include <optional>

namespace identity {

// The service's side of the local key (Platform/LocalServiceKey.h): "/healthz?nonce=<64 hex>" answers with the
// proof that names this service's own port, so a client can tell this service from another program on the port it
// dialled; every other endpoint except the browser's sign-in pages needs a Vostrand-Local-Proof header made for
// this very request (401 without one), so other local users cannot read or write this user's sessions, events or
// reports. A proof more than a minute from the service's clock, or whose nonce was already spent, is refused; the
// nonces spent are kept only as long as their proofs could still pass.
class LocalKeyGate {
public:
    // A fresh random key.
    explicit LocalKeyGate(const platform::Clock& clock);

    const QByteArray& key() const { return m_key; }
    QByteArray keyHex() const { return m_key.toHex(); }
    // "127.0.0.1:<port>": the address the service bound, which every proof names.
    void setAuthority(const QByteArray& authority) { m_authority = authority; }
    const QByteArray& authority() const { return m_authority; }

    // The 401 for a request that needs the key and carries no good proof; nothing when it may pass. A good proof
    // is spent.
    std::optional<ServiceResponse> refusal(const ServiceRequest& request);
    // GET /healthz: the service's name and, with a nonce, the proof.
    ServiceResponse health(const ServiceRequest& request) const;

    // Paths a browser opens without the key.
    static bool isOpen(const QByteArray& path);

private:
    bool spend(const QByteArray& nonce, qint64 seconds, qint64 now);

    const platform::Clock& m_clock;
    QByteArray m_key;
    QByteArray m_authority;
    QHash<QByteArray, qint64> m_spent; // nonce -> the time its proof named
};

} // namespace identity
