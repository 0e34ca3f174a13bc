/*
 * Sends session requests to the identity service and turns each reply into a typed record or a
 * thrown TolvaneError. An endpoint method builds the JSON body and hands it to
 * performWithAuthRecovery(), or straight to perform() for refresh and revoke; perform() queues it
 * with the throttle, whose send function, sendOnce(), adds headers and proof and calls the
 * transport. On the way back the deprecation notices are read first, then the status, the "ok"
 * flag and last the record itself. Token refreshes started on behalf of other requests share
 * m_tokenRefresher, whose work holds the client only weakly.
 */
#include "TolvaneAccount/session/AuthClient.h"

#include "Platform/TransportError.h"
#include "TolvaneAccount/session/JsonDecodeError.h"
#include "TolvaneAccount/session/Semver.h"
#include "TolvaneAccount/session/TolvaneDeprecationParser.h"
#include "TolvaneAccount/session/TolvaneJSON.h"
#include "TolvaneAccount/session/TolvaneLog.h"
#include "TolvaneAccount/session/TolvaneRedaction.h"

#include <QJsonObject>

namespace tolvane {

using platform::HttpReply;
using platform::HttpRequest;
using platform::TransportError;
using Fields = QMap<QString, QString>;

namespace {

const QString kEndpoint = QStringLiteral("endpoint");
const QString kStatus = QStringLiteral("status");
const QString kClass = QStringLiteral("class");
const QString kCode = QStringLiteral("code");

// A key for which the reader has no value gives nullopt. A value of another type, such as the
// string "true" or the number 1, throws instead of passing for absent, so decodeReply() reports
// the reply as malformed.
std::optional<bool> optionalBool(const JsonObjectReader& reader, QStringView key)
{
    const auto value = reader.optionalValue(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool())
        throw JsonDecodeError(QStringLiteral("wrong type for key ") + key.toString());
    return value->toBool();
}

// The "error" text of an error body; nothing when the body is no JSON object or holds no such text.
std::optional<QString> errorCode(const QByteArray& body)
{
    // An error body need not be JSON; it may be an HTML page from a proxy. A parse failure
    // therefore ends here and falls through to nullopt, so that it cannot replace the status error
    // the caller is about to throw.
    try {
        const QJsonValue value = TolvaneJSON::parse(body);
        if (!value.isObject())
            return std::nullopt;
        const QJsonValue code = value.toObject().value(QStringLiteral("error"));
        if (code.isString())
            return code.toString();
    } catch (const JsonDecodeError&) {
    }
    return std::nullopt;
}

// The code field is added only when there is text for it: a 503 with an empty body logs just the
// endpoint, the status "503" and the class.
Fields statusFields(const QString& endpoint, int status, const QString& errorClass, const std::optional<QString>& code)
{
    Fields fields {{kEndpoint, TolvaneRedaction::endpoint(endpoint)},
                   {kStatus, QString::number(status)},
                   {kClass, errorClass}};
    if (code && !code->isEmpty())
        fields.insert(kCode, *code);
    return fields;
}

QJsonValue optionalDateJson(const std::optional<std::chrono::system_clock::time_point>& date)
{
    return date ? TolvaneJSON::encodeDate(*date) : QJsonValue();
}

} // namespace

// Reply records

AuthClient::AppleAuthcodeResponse AuthClient::AppleAuthcodeResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    AppleAuthcodeResponse reply;
    // Only "ok" is read as required; the rest may be missing, so callers must check tas and
    // refreshToken before using them.
    reply.ok = reader.boolean(u"ok");
    reply.tolvaneAccountId = reader.optionalString(u"tolvane_account_id");
    reply.email = reader.optionalString(u"email");
    reply.tas = reader.optionalString(u"tas");
    reply.refreshToken = reader.optionalString(u"refresh_token");
    reply.expiresAt = reader.optionalDate(u"expires_at");
    reply.isNewUser = optionalBool(reader, u"is_new_user");
    return reply;
}

QJsonValue AuthClient::AppleAuthcodeResponse::toJson() const
{
    QJsonObject object {{QStringLiteral("ok"), ok}};
    putIfPresent(object, QStringLiteral("tolvane_account_id"), tolvaneAccountId);
    putIfPresent(object, QStringLiteral("email"), email);
    putIfPresent(object, QStringLiteral("tas"), tas);
    putIfPresent(object, QStringLiteral("refresh_token"), refreshToken);
    // An unset date or flag leaves its key out instead of writing null, so fromJson() reads it
    // back as unset.
    if (expiresAt)
        object.insert(QStringLiteral("expires_at"), optionalDateJson(expiresAt));
    if (isNewUser)
        object.insert(QStringLiteral("is_new_user"), *isNewUser);
    return object;
}

AuthClient::AppDataTokenResponse AuthClient::AppDataTokenResponse::fromJson(const QJsonValue& value)
{
    const JsonObjectReader reader(value);
    // The braces fill the record by position, so this order must follow the member order in the
    // struct. All three values are required here.
    return {reader.boolean(u"ok"), reader.string(u"app_data_token"), reader.date(u"expires_at")};
}

QJsonValue AuthClient::AppDataTokenResponse::toJson() const
{
    return QJsonObject {{QStringLiteral("ok"), ok},
                        {QStringLiteral("app_data_token"), appDataToken},
                        {QStringLiteral("expires_at"), TolvaneJSON::encodeDate(expiresAt)}};
}

namespace {

// The least a reply with a body must hold: an object with a boolean "ok". revokeSession() decodes
// into it for the checks alone.
struct EmptyResponse {
    bool ok = false;
    static EmptyResponse fromJson(const QJsonValue& value) { return {JsonObjectReader(value).boolean(u"ok")}; }
};

} // namespace

// Construction

std::shared_ptr<AuthClient> AuthClient::create(TolvaneConfig config, std::shared_ptr<const DPoPSigner> dpopSigner,
                                               std::shared_ptr<IdentityThrottle> throttle,
                                               std::shared_ptr<const platform::Clock> clock)
{
    // The constructor is private, which rules out std::make_shared. The client must be owned by a
    // shared_ptr, because its operations call shared_from_this(), which throws on an object that
    // has no such owner.
    return std::shared_ptr<AuthClient>(
        new AuthClient(std::move(config), std::move(dpopSigner), std::move(throttle), std::move(clock)));
}

// Members are initialised in the order the header declares them, and the later ones read m_config
// and m_clock, since the parameters have been moved from by then. A null clock falls back to the
// system clock, and a null throttle to a new one that reads m_clock by reference.
AuthClient::AuthClient(TolvaneConfig config, std::shared_ptr<const DPoPSigner> signer,
                       std::shared_ptr<IdentityThrottle> throttle, std::shared_ptr<const platform::Clock> clock)
    : m_config(std::move(config))
    , m_session(m_config.urlSession)
    , m_dpopSigner(std::move(signer))
    , m_clock(clock ? std::move(clock) : platform::Clock::systemShared())
    , m_throttle(throttle ? std::move(throttle)
                          : std::make_shared<IdentityThrottle>(IdentityThrottleOptions {}, m_config.logger, *m_clock))
    , m_tokenRefresher(TokenRefresher::create())
{
}

// The fields reach the logger as given, so callers build them with TolvaneRedaction or
// statusFields() and never from raw request data.
void AuthClient::logFailure(TolvaneLogLevel level, const QString& event, QMap<QString, QString> fields) const
{
    emitLog(m_config.logger, level, event, fields);
}

// Pipeline

QUrl AuthClient::resolve(const QString& path) const
{
    // Tokens and codes only ever go to a secure endpoint; an empty or insecure identity URL sends nothing.
    if (m_config.identityURL.isEmpty() || !m_config.identityURL.isValid() || m_config.identityURL.isRelative())
        throw TolvaneError::malformedResponse(QStringLiteral("url"));
    // The endpoint paths start with a slash, so they replace any path the identity URL has: a base
    // ending in /v2 still resolves to /api/app-sessions/refresh directly under the host.
    const QUrl url = m_config.identityURL.resolved(QUrl(path));
    // The first check looks only at the form of the base URL; the secure-endpoint rule is applied
    // here, to the URL that will be requested.
    if (!url.isValid() || url.isRelative() || !TolvaneConfig::isSecureEndpoint(url))
        throw TolvaneError::malformedResponse(QStringLiteral("url"));
    return url;
}

QCoro::Task<HttpReply> AuthClient::perform(QUrl url, QByteArray method, QByteArray body, std::optional<QString> tas,
                                           QString endpoint, platform::CancelToken cancel)
{
    // Holding a strong reference in the coroutine frame keeps the client alive across every
    // suspension. The parameters are taken by value for the same reason: a reference could dangle
    // once the caller has moved on.
    auto self = shared_from_this();
    if (!TolvaneConfig::isSecureEndpoint(url))
        throw TolvaneError::malformedResponse(QStringLiteral("url"));
    try {
        // The function owns copies of all it needs and passes copies on, so it does not depend on
        // this frame and stays usable after a first call.
        IdentityThrottle::Send send = [self, url, method, body, tas, endpoint, cancel] {
            return self->sendOnce(url, method, body, tas, endpoint, cancel);
        };
        auto running = m_throttle->run(url, method, std::move(send), cancel);
        co_return co_await running;
    } catch (const TransportError& error) {
        // sendOnce() lets only cancellation out as a TransportError; its other failures are
        // TolvaneErrors already and pass this handler by. Cancellation leaves the block and
        // becomes networkUnavailable below.
        if (!error.is(TransportError::cancelled))
            throw;
    }
    throw TolvaneError::networkUnavailable();
}

QCoro::Task<HttpReply> AuthClient::sendOnce(QUrl url, QByteArray method, QByteArray body, std::optional<QString> tas,
                                            QString endpoint, platform::CancelToken cancel)
{
    auto self = shared_from_this();
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.body = body;
    // Read at each send, so setRequestTimeout() affects requests sent afterwards, not one already
    // under way.
    request.timeout = m_requestTimeout;
    request.headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"User-Agent", "TolvaneAccount/0.9.2 (" + m_config.clientVersion.toUtf8() + ")"},
        {"Tolvane-Lib-Version", m_config.libVersion.toUtf8()},
        {"Tolvane-Client-Version", m_config.clientVersion.toUtf8()},
    };
    if (tas)
        request.headers.append({"Authorization", "Bearer " + tas->toUtf8()});
    // Every send gets its own proof; "ath" only binds a proof to a token that goes along.
    if (m_dpopSigner) {
        try {
            // The proof is made from the URL, method and token this very request carries. Changing
            // any of them after this point would leave a proof that belongs to a different
            // request.
            request.headers.append({"DPoP", m_dpopSigner->generateProof(url, QString::fromLatin1(method), tas).toUtf8()});
        } catch (...) {
            // The request goes without a proof; the service decides whether that is enough.
        }
    }

    // Filled inside the try block and read after it. Every handler below throws, so it holds a
    // value once control gets past them.
    std::optional<HttpReply> reply;
    try {
        auto sending = m_session->send(std::move(request), cancel);
        reply = co_await sending;
    } catch (const TransportError& error) {
        // An oversized reply means the service did answer, so it counts as a malformed response
        // and not as a missing network.
        if (error.is(TransportError::replyTooLarge)) {
            logFailure(TolvaneLogLevel::error, QStringLiteral("request_decode_failed"),
                       TolvaneRedaction::decodeFailure(endpoint, QStringLiteral("response")));
            throw TolvaneError::malformedResponse(QStringLiteral("response"));
        }
        logFailure(TolvaneLogLevel::warning, QStringLiteral("request_transport_failed"),
                   TolvaneRedaction::transportFailure(endpoint, error));
        // An error that arrives after the token was cancelled counts as cancellation, whatever
        // kind the transport reports. It keeps the TransportError type here so that perform() can
        // recognise it.
        if (error.is(TransportError::cancelled) || cancel.isCancelled())
            throw TransportError::ofTransport(TransportError::cancelled);
        throw TolvaneError::networkUnavailable();
    } catch (const TolvaneError&) {
        // Without this handler the malformedResponse of a TolvaneError would fall into the one
        // below, be logged as a transport failure and turn into networkUnavailable.
        throw;
    } catch (...) {
        // An unknown exception carries no transport details to log, so notStarted stands in for
        // them.
        logFailure(TolvaneLogLevel::warning, QStringLiteral("request_transport_failed"),
                   TolvaneRedaction::transportFailure(endpoint, TransportError::ofTransport(TransportError::notStarted)));
        throw TolvaneError::networkUnavailable();
    }
    // Without a status there is nothing to map: the helpers further on would read it as 0 and
    // report a server error.
    if (!reply->status) {
        logFailure(TolvaneLogLevel::error, QStringLiteral("request_decode_failed"),
                   TolvaneRedaction::decodeFailure(endpoint, QStringLiteral("response")));
        throw TolvaneError::malformedResponse(QStringLiteral("response"));
    }
    co_return std::move(*reply);
}

// Returns a session only if it can be refreshed, which is why callers dereference refreshToken
// without checking. The provider is asked on every call, so the answer reflects the store at that
// moment.
std::optional<StoredSession> AuthClient::storedSession() const
{
    if (!currentSessionProvider)
        return std::nullopt;
    auto session = currentSessionProvider();
    if (!session || !session->refreshToken)
        return std::nullopt;
    return session;
}

QCoro::Task<std::optional<QString>> AuthClient::refreshedToken(QString refreshToken)
{
    // The local reference keeps this refresher alive while it is awaited, even if resetRefresher()
    // puts another in its place meanwhile.
    auto refresher = m_tokenRefresher;
    try {
        auto work = refreshWork(weak_from_this(), refreshToken);
        auto refreshing = refresher->refresh(refreshToken, std::move(work), onSessionRefreshed);
        const TasResponse response = co_await refreshing;
        co_return response.tas;
    } catch (...) {
        // A failed recovery leaves the request as it was; the caller reports the original reply.
    }
    co_return std::nullopt;
}

// Gives a request that carries a token two chances: a refresh beforehand when the stored session
// is close to expiry, and one refresh and resend after a 401. The second reply is returned
// whatever its status, so there is no loop. Without a token neither step applies, so the two code
// exchanges, which pass none, go through perform() once.
QCoro::Task<HttpReply> AuthClient::performWithAuthRecovery(QString path, QByteArray body, std::optional<QString> tas,
                                                           bool allowAuthRecovery, platform::CancelToken cancel)
{
    auto self = shared_from_this();
    const QUrl url = resolve(path);
    const QByteArray method = "POST";

    std::optional<QString> token = tas;
    if (allowAuthRecovery && token) {
        // The remaining lifetime is compared with 48 hours: a session with 47 hours left is
        // refreshed, one with exactly 48 is not, and one already expired has a negative remainder
        // and is refreshed too.
        if (const auto session = storedSession();
            session && session->expiresAt - m_clock->now() < std::chrono::duration_cast<std::chrono::system_clock::duration>(refreshAhead)) {
            auto refreshing = refreshedToken(*session->refreshToken);
            // If the refresh failed, the request still goes out with the token the caller gave,
            // which the service may yet accept.
            if (auto fresh = co_await refreshing)
                token = fresh;
        }
    }

    auto first = perform(url, method, body, token, path, cancel);
    HttpReply reply = co_await first;
    // Comes before the 401 check, so a 426 or an upgrade demand ends the operation here and no
    // refresh token is spent on a client that is refused anyway.
    handleDeprecationHeaders(reply, path);

    if (reply.status == 401 && allowAuthRecovery && token) {
        // Asked for again instead of reused from above, because a refresh in between may have
        // replaced the stored refresh token, and the old one would be spent.
        const auto session = storedSession();
        if (!session)
            co_return reply;
        auto refreshing = refreshedToken(*session->refreshToken);
        const auto fresh = co_await refreshing;
        // As with a missing session, the original 401 goes back, and decodeReply() turns it into
        // sessionExpired.
        if (!fresh)
            co_return reply;
        // Passes the throttle again with the same body; sendOnce() makes a new proof, bound to the
        // fresh token.
        auto resend = perform(url, method, body, fresh, path, cancel);
        HttpReply second = co_await resend;
        handleDeprecationHeaders(second, path);
        co_return second;
    }
    co_return reply;
}

std::optional<TolvaneError> AuthClient::readDeprecation(const HttpReply& reply, const QString& endpoint) const
{
    const QList<TolvaneDeprecationNotice> notices = deprecationNotices(reply);
    // The owner hears of the notices before any refusal is thrown or returned, so it gets them
    // even when the operation fails.
    if (!notices.isEmpty() && onDeprecationNotice)
        onDeprecationNotice(notices);

    const int status = reply.status.value_or(0);
    if (status == 426) {
        std::optional<QUrl> replacement;
        // The first endpoint notice that names a replacement wins; without one, clientKilled
        // carries an empty replacement.
        for (const auto& notice : notices) {
            if (const auto* endpointNotice = std::get_if<EndpointDeprecation>(&notice);
                endpointNotice && endpointNotice->replacement) {
                replacement = endpointNotice->replacement;
                break;
            }
        }
        logFailure(TolvaneLogLevel::error, QStringLiteral("client_killed"),
                   statusFields(endpoint, 426, QStringLiteral("clientKilled"), std::nullopt));
        throw TolvaneError::clientKilled(replacement);
    }
    for (const auto& notice : notices) {
        const auto* client = std::get_if<ClientDeprecation>(&notice);
        // With a minimum of 1.3.0, client version 1.2.0 is refused and 1.3.0 passes. The first
        // notice that refuses decides. The refusal is returned, not thrown, so that
        // refreshOutcome() can still read the new tokens from the same reply.
        if (client && Semver::compare(m_config.clientVersion, client->minVersion) < 0) {
            logFailure(TolvaneLogLevel::warning, QStringLiteral("requires_upgrade"),
                       statusFields(endpoint, status, QStringLiteral("requiresUpgrade"), std::nullopt));
            return TolvaneError::requiresUpgrade(client->minVersion);
        }
    }
    return std::nullopt;
}

// Throws even on a 2xx reply, whose body is then dropped. That suits requests that rotate nothing;
// a refresh calls readDeprecation() itself.
void AuthClient::handleDeprecationHeaders(const HttpReply& reply, const QString& endpoint) const
{
    if (auto refusal = readDeprecation(reply, endpoint))
        throw *refusal;
}

void AuthClient::mapStatusError(const HttpReply& reply, const QString& endpoint) const
{
    const int status = reply.status.value_or(0);
    if (status >= 200 && status <= 299)
        return;
    const std::optional<QString> code = errorCode(reply.body);
    // The request paths in this class have already thrown for a 426 in readDeprecation(). This
    // branch covers a direct call of this public method, and since it reads no notices it names no
    // replacement.
    if (status == 426) {
        logFailure(TolvaneLogLevel::error, QStringLiteral("client_killed"),
                   statusFields(endpoint, 426, QStringLiteral("clientKilled"), code));
        throw TolvaneError::clientKilled();
    }
    if (status == 401) {
        logFailure(TolvaneLogLevel::warning, QStringLiteral("request_auth_failed"),
                   statusFields(endpoint, 401, QStringLiteral("auth"), code));
        throw TolvaneError::sessionExpired();
    }
    // Whatever is left ends here, for example 403, 500 or an unfollowed 302, and a missing status
    // as 0.
    logFailure(TolvaneLogLevel::error, QStringLiteral("request_server_failed"),
               statusFields(endpoint, status, QStringLiteral("server"), code));
    throw TolvaneError::serverError(status, code);
}

void AuthClient::refuseNotOk(const HttpReply& reply, const QString& endpoint) const
{
    try {
        const QJsonValue value = TolvaneJSON::parse(reply.body);
        const QJsonValue ok = value.toObject().value(QStringLiteral("ok"));
        // Acts only on an explicit false: a 200 with {"ok": false, "error": "x"} becomes
        // serverError(200, "x"). A body that is no object, or whose "ok" is missing or no boolean,
        // passes, and the typed decoding that follows judges it.
        if (!value.isObject() || !ok.isBool() || ok.toBool())
            return;
    } catch (const JsonDecodeError&) {
        return;
    }
    const std::optional<QString> code = errorCode(reply.body);
    const int status = reply.status.value_or(0);
    logFailure(TolvaneLogLevel::error, QStringLiteral("request_server_failed"),
               statusFields(endpoint, status, QStringLiteral("server"), code));
    throw TolvaneError::serverError(status, code);
}

// The order matters: an error body seldom has the fields of T, so decoding it first would report a
// refusal as a malformed response. The type name serves only the log entry and the thrown error.
template <class T>
T AuthClient::decodeReply(const HttpReply& reply, const QString& endpoint, const QString& typeName) const
{
    mapStatusError(reply, endpoint);
    refuseNotOk(reply, endpoint);
    try {
        return TolvaneJSON::decode<T>(reply.body);
    } catch (const JsonDecodeError&) {
        logFailure(TolvaneLogLevel::error, QStringLiteral("request_decode_failed"),
                   TolvaneRedaction::decodeFailure(endpoint, typeName));
        throw TolvaneError::malformedResponse(typeName);
    }
}

// Endpoints

QCoro::Task<TasResponse> AuthClient::exchange(QString code, std::optional<QString> codeVerifier,
                                              std::optional<QString> redirectURI, std::optional<QString> installID,
                                              platform::CancelToken cancel)
{
    auto self = shared_from_this();
    QJsonObject body {{QStringLiteral("app_slug"), m_config.appSlug},
                      {QStringLiteral("code"), code},
                      {QStringLiteral("client_version"), m_config.clientVersion}};
    putIfPresent(body, QStringLiteral("code_verifier"), codeVerifier);
    putIfPresent(body, QStringLiteral("redirect_uri"), redirectURI);
    // An install ID from the caller takes precedence over the configured one.
    putIfPresent(body, QStringLiteral("install_id"), installID ? installID : m_config.installID);
    auto sending = performWithAuthRecovery(exchangePath, TolvaneJSON::serialize(body), std::nullopt, true, cancel);
    const HttpReply reply = co_await sending;
    co_return decodeReply<TasResponse>(reply, exchangePath, QStringLiteral("TasResponse"));
}

QCoro::Task<TokenRefresher::Outcome> AuthClient::refreshOutcome(QString refreshToken, platform::CancelToken cancel)
{
    auto self = shared_from_this();
    // Once the service has it, the stored token is spent; a quit may end before the answer is stored.
    if (m_refreshesRefused)
        throw TolvaneError::networkUnavailable();
    const QJsonObject body {{QStringLiteral("app_slug"), m_config.appSlug},
                            {QStringLiteral("refresh_token"), refreshToken},
                            {QStringLiteral("client_version"), m_config.clientVersion}};
    const QByteArray bodyData = TolvaneJSON::serialize(body);
    const QUrl url = resolve(refreshPath);
    // Calls perform() directly, because recovery from a 401 would itself start a refresh. No
    // session token goes along; the refresh token in the body is the credential.
    auto sending = perform(url, "POST", bodyData, std::nullopt, refreshPath, cancel);
    const HttpReply reply = co_await sending;
    std::optional<TolvaneError> refusal = readDeprecation(reply, refreshPath);
    // A failed reply brings no new tokens, so the refusal can be thrown at once. On a 2xx reply it
    // waits until the tokens have been read.
    if (refusal && !reply.isSuccess())
        throw *refusal;
    TasResponse response;
    try {
        response = decodeReply<TasResponse>(reply, refreshPath, QStringLiteral("TasResponse"));
    } catch (const TolvaneError&) {
        // If the reply cannot be used, there is no rotation to keep, and the demand to upgrade
        // tells the user more than the decoding error.
        if (refusal)
            throw *refusal;
        throw;
    }
    // The server has spent the old token even when it demands a newer client: the rotation stands.
    co_return TokenRefresher::Outcome {std::move(response), std::move(refusal)};
}

// Bypasses the refresher, so concurrent calls are not joined and onSessionRefreshed is not called.
// When the reply also demands a newer client, the refusal is thrown and the response is not
// returned.
QCoro::Task<TasResponse> AuthClient::refresh(QString refreshToken, platform::CancelToken cancel)
{
    auto refreshing = refreshOutcome(std::move(refreshToken), cancel);
    TokenRefresher::Outcome outcome = co_await refreshing;
    if (outcome.refusal)
        throw *outcome.refusal;
    co_return std::move(outcome.response);
}

TokenRefresher::Work AuthClient::refreshWork(std::weak_ptr<AuthClient> client, QString refreshToken)
{
    // The lambda is no coroutine itself; it passes its captures by value to a static one, whose
    // frame keeps its own copies and so does not depend on the lambda living on.
    return [client, refreshToken] { return runRefreshWork(client, refreshToken); };
}

QCoro::Task<TokenRefresher::Outcome> AuthClient::runRefreshWork(std::weak_ptr<AuthClient> client, QString refreshToken)
{
    // Held only while the request runs: a client released before the work starts sends nothing.
    auto self = client.lock();
    if (!self)
        throw TolvaneError::networkUnavailable();
    // The empty cancel token is deliberate in effect: several callers may wait on this one
    // refresh, and none of them can cancel it for the others.
    auto refreshing = self->refreshOutcome(refreshToken, {});
    co_return co_await refreshing;
}

QCoro::Task<TasResponse> AuthClient::refreshSerialized(QString refreshToken)
{
    // Taken before the first suspension: the client itself is held only weakly from here on.
    auto refresher = m_tokenRefresher;
    auto onRotated = onSessionRefreshed;
    // Takes its copy of the token before the next line moves it away, so these two statements must
    // keep their order.
    auto work = refreshWork(weak_from_this(), refreshToken);
    auto refreshing = refresher->refresh(std::move(refreshToken), std::move(work), std::move(onRotated));
    co_return co_await refreshing;
}

QCoro::Task<AuthClient::AppleAuthcodeResponse> AuthClient::exchangeAppleAuthCode(QString authorizationCode,
                                                                                  std::optional<QString> identityToken,
                                                                                  std::optional<QString> installID,
                                                                                  platform::CancelToken cancel)
{
    auto self = shared_from_this();
    // Unlike exchange(), this body has no client version; the service sees it only in the headers
    // that sendOnce() adds.
    QJsonObject body {{QStringLiteral("app_slug"), m_config.appSlug},
                      {QStringLiteral("authorization_code"), authorizationCode}};
    putIfPresent(body, QStringLiteral("identity_token"), identityToken);
    putIfPresent(body, QStringLiteral("install_id"), installID ? installID : m_config.installID);
    auto sending = performWithAuthRecovery(appleAuthcodePath, TolvaneJSON::serialize(body), std::nullopt, true, cancel);
    const HttpReply reply = co_await sending;
    co_return decodeReply<AppleAuthcodeResponse>(reply, appleAuthcodePath, QStringLiteral("AppleAuthcodeResponse"));
}

QCoro::Task<void> AuthClient::revokeSession(QString tas, platform::CancelToken cancel)
{
    auto self = shared_from_this();
    const QUrl url = resolve(revokePath);
    // Sent without recovery: a 401 surfaces as sessionExpired, and no new session is obtained just
    // to revoke the old one.
    auto sending = perform(url, "POST", {}, tas, revokePath, cancel);
    const HttpReply reply = co_await sending;
    handleDeprecationHeaders(reply, revokePath);
    mapStatusError(reply, revokePath);
    // A 2xx without a body is the usual answer to a revoke: the session is gone.
    if (reply.body.trimmed().isEmpty())
        co_return;
    // The decoded value is dropped; the call matters for its checks. A body with "ok": false
    // throws serverError, and an unreadable one malformedResponse.
    decodeReply<EmptyResponse>(reply, revokePath, QStringLiteral("EmptyResponse"));
}

QCoro::Task<QString> AuthClient::getAppDataToken(QString tas, platform::CancelToken cancel)
{
    auto self = shared_from_this();
    const QJsonObject body {{QStringLiteral("app_slug"), m_config.appSlug}};
    // Passing the token enables both recovery steps, so the request may go out with a refreshed
    // token instead of the one given here.
    auto sending = performWithAuthRecovery(appDataTokenPath, TolvaneJSON::serialize(body), tas, true, cancel);
    const HttpReply reply = co_await sending;
    co_return decodeReply<AppDataTokenResponse>(reply, appDataTokenPath, QStringLiteral("AppDataTokenResponse"))
        .appDataToken;
}

} // namespace tolvane
