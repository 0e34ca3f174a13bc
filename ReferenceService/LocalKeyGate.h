#pragma once

#include "ReferenceService/ServiceMessage.h"

#include <QByteArray>

#include <optional>

namespace identity {

// The service's side of the local key (Platform/LocalServiceKey.h): "/healthz?nonce=<64 hex>" answers with the
// nonce's HMAC under the key, so a client can tell this service from another program on the port; every other
// endpoint except the browser's sign-in pages needs the key in the Vostrand-Local-Key header (401 without it), so
// other local users cannot read or write this user's sessions, events or reports.
class LocalKeyGate {
public:
    // A fresh random key.
    LocalKeyGate();

    const QByteArray& key() const { return m_key; }
    QByteArray keyHex() const { return m_key.toHex(); }

    // The 401 for a request that needs the key and does not carry it; nothing when it may pass.
    std::optional<ServiceResponse> refusal(const ServiceRequest& request) const;
    // GET /healthz: the service's name and, with a nonce, the proof.
    ServiceResponse health(const ServiceRequest& request) const;

    // Paths a browser opens without the key.
    static bool isOpen(const QByteArray& path);

private:
    QByteArray m_key;
};

} // namespace identity
