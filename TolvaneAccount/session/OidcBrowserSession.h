#pragma once

#include "TolvaneAccount/session/OidcClient.h"

namespace tolvane {

// One authorization request shown in the browser, waiting for its redirect. Lives on the GUI thread.
//
// The completion runs exactly once, inside the call that ends the session (resume with the redirect, cancel, or the
// failed launch), and may release the session: callers hold their own reference across those calls.
class OidcBrowserSession {
public:
    OidcBrowserSession(OidcClient::AuthorizationRequest request, OidcClient::Completion completion);

    // True when `url` is this request's redirect (scheme and host in any case, the exact path) carrying its state;
    // the session is then completed. Anything else (another address, no or a wrong state, a repeated parameter, an
    // oversized URL, a finished session) returns false and leaves the session running: any program can open a
    // vostrand: URL. With the right state, an "iss" other than the issuer (or none where discovery promised one)
    // fails the flow, as does an OAuth "error".
    bool resumeExternalUserAgentFlow(const QUrl& url);
    // Ends the flow with OidcError::cancelled(); harmless once finished.
    void cancel();
    void fail(const OidcError& error);

    bool isFinished() const { return !m_completion; }
    const OidcClient::AuthorizationRequest& request() const { return m_request; }

    // Longer callback URLs are never ours.
    static constexpr qsizetype maxCallbackBytes = 16 * 1024;

private:
    void complete(std::optional<OidcClient::AuthorizationResponse> response, std::optional<OidcError> error);

    OidcClient::AuthorizationRequest m_request;
    OidcClient::Completion m_completion;
};

} // namespace tolvane
