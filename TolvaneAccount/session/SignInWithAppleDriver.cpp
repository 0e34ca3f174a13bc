/*
 * Bridges the callbacks of the Apple sign-in sheet to a coroutine. authorize() starts the request
 * with two callbacks that share one delegate, then awaits that delegate. The first callback to
 * arrive stores a result or an error and resumes the waiting coroutine through the event loop; if
 * nothing waits yet, the awaiter finds the stored answer later. On resuming, the awaiter throws
 * the error or returns the result.
 */
#include "TolvaneAccount/session/SignInWithAppleDriver.h"

#include "TolvaneAccount/session/QueuedResume.h"

#include <QStringDecoder>

#include <coroutine>

namespace tolvane {

namespace {

// Gives nullopt for invalid UTF-8 as well as for absent bytes. A damaged authorization code
// therefore fails the sign-in, while a damaged identity token is merely left out.
std::optional<QString> utf8Text(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion to QString, so hasError() has to be asked after it.
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The request's delegate: resumes the waiting caller exactly once, with what the sheet answered first.
struct SIWADelegate {
    // Once this is true, exactly one of authorization and error is set; await_resume() depends on
    // that.
    bool answered = false;
    std::optional<SignInWithAppleDriver::AppleAuthorization> authorization;
    std::optional<TolvaneError> error;
    std::coroutine_handle<> continuation;

    void settle(std::optional<SignInWithAppleDriver::AppleAuthorization> value, std::optional<TolvaneError> failure)
    {
        if (answered)
            return;
        answered = true;
        authorization = std::move(value);
        error = std::move(failure);
        // The handle is taken out before the resume, because without an application object
        // resumeOnEventLoop() resumes at once, inside this call.
        if (continuation)
            resumeOnEventLoop(std::exchange(continuation, {}));
    }

    void didCompleteWithAuthorization(const std::optional<AppleIdAuthorizer::AppleIdCredential>& credential)
    {
        if (!credential) {
            settle(std::nullopt, TolvaneError::authorizationFailed(QStringLiteral("siwa_missing_credential")));
            return;
        }
        const std::optional<QString> code = utf8Text(credential->authorizationCode);
        if (!code) {
            settle(std::nullopt, TolvaneError::authorizationFailed(QStringLiteral("siwa_missing_authcode")));
            return;
        }
        SignInWithAppleDriver::AppleAuthorization result;
        result.authorizationCode = *code;
        result.identityToken = utf8Text(credential->identityToken);
        result.userIdentifier = credential->user;
        if (credential->fullName) {
            result.givenName = credential->fullName->givenName;
            result.familyName = credential->fullName->familyName;
        }
        result.email = credential->email;
        settle(std::move(result), std::nullopt);
    }

    void didCompleteWithError(int code, const QString& description)
    {
        if (code == AppleIdAuthorizer::canceledCode)
            settle(std::nullopt, TolvaneError::authorizationCancelled());
        else
            settle(std::nullopt, TolvaneError::authorizationFailed(description));
    }
};

class DelegateAwaiter {
public:
    explicit DelegateAwaiter(std::shared_ptr<SIWADelegate> delegate)
        : m_delegate(std::move(delegate))
    {
    }
    // Never ready, so an answer that is already there also reaches the caller through the event
    // loop.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept
    {
        // An answer given during performRequest() found no continuation to resume, so the resume
        // is queued here; otherwise the coroutine would wait for ever.
        if (m_delegate->answered)
            resumeOnEventLoop(handle);
        else
            m_delegate->continuation = handle;
    }
    SignInWithAppleDriver::AppleAuthorization await_resume()
    {
        if (m_delegate->error)
            throw TolvaneError(*m_delegate->error);
        return *m_delegate->authorization;
    }

private:
    std::shared_ptr<SIWADelegate> m_delegate;
};

} // namespace

SignInWithAppleDriver::SignInWithAppleDriver(TolvaneConfig config, std::shared_ptr<AppleIdAuthorizer> authorizer)
    : m_config(std::move(config))
    , m_authorizer(std::move(authorizer))
{
}

bool SignInWithAppleDriver::isAvailable() const
{
    return m_authorizer && m_authorizer->isAvailable();
}

QCoro::Task<SignInWithAppleDriver::AppleAuthorization> SignInWithAppleDriver::authorize(QObject* window)
{
    // The callbacks keep the delegate alive until the sheet answers, whatever happens to this driver.
    auto delegate = std::make_shared<SIWADelegate>();
    if (!m_authorizer) {
        // Settles the delegate before the await, so this failure takes the same path as one from
        // the sheet. Code 0 is not the cancel code, so the text becomes the reason of
        // authorizationFailed.
        delegate->didCompleteWithError(0, QStringLiteral("siwa_unavailable"));
    } else {
        m_authorizer->performRequest(
            window, {AppleIdAuthorizer::Scope::fullName, AppleIdAuthorizer::Scope::email},
            [delegate](const std::optional<AppleIdAuthorizer::AppleIdCredential>& credential) {
                delegate->didCompleteWithAuthorization(credential);
            },
            [delegate](const QString&, int code, const QString& description) {
                delegate->didCompleteWithError(code, description);
            });
    }
    DelegateAwaiter answer(delegate);
    AppleAuthorization result = co_await answer;
    co_return AppleAuthorization(result);
}

} // namespace tolvane
