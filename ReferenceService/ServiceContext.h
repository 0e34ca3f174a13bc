#pragma once

#include "Platform/Clock.h"
#include "ReferenceService/DpopVerifier.h"
#include "ReferenceService/IdentityStore.h"

#include <QByteArray>
#include <QString>

namespace identity {

// Start options of the service.
struct ServiceOptions {
    bool eu = false;                     // the region probe's answer
    QByteArray analyticsKey = "local";   // the project key analytics batches must carry
    QString accountEmail = QStringLiteral("you@vostrand.localhost");
    // GET /api/app-events lists what the app mirrored, to anyone who asks: only the tests' in-process service
    // turns it on; the executable never does.
    bool listMirroredEvents = false;
};

// What every endpoint shares: the store, the clock, the proof checker, the options, the one local account, the
// service's own origin ("http://127.0.0.1:<port>", where browsers reach it) and its issuer (the base of every htu
// and the tokens' "iss": the origin, or the configured one the service stands in for when another program holds
// that port, which the app's requests keep naming while its transport sends them here).
struct ServiceContext {
    IdentityStore& store;
    const platform::Clock& clock;
    ServiceOptions options;
    DpopVerifier dpop;
    QByteArray origin;
    QByteArray issuer;
    QString accountId;
    QString accountEmail;
    QString dataFolder;

    qint64 nowSeconds() const;
    QByteArray urlOf(const QByteArray& path) const { return issuer + path; }
};

} // namespace identity
