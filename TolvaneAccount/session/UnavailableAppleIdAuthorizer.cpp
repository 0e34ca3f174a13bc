/*
 * Answers a request by calling didFail before performRequest() returns; the completion callback is
 * never called.
 */
#include "TolvaneAccount/session/UnavailableAppleIdAuthorizer.h"

namespace tolvane {

void UnavailableAppleIdAuthorizer::performRequest(QObject*, QList<Scope>, AuthorizationCallback, ErrorCallback didFail)
{
    didFail(errorDomain, unavailableCode, QStringLiteral("siwa_unavailable"));
}

} // namespace tolvane
