/*
 * Takes one request at a time and produces one reply. handle() tests the Host header and the local
 * key, then takes a pending override if one is queued. Otherwise, or when the override only adds
 * headers or a delay, route() finds the handler by path and method and runs it inside a store
 * transaction. The constructor fills the route table once. The endpoint groups are all built on
 * the one m_context, so setOrigin() has to be called again whenever the port changes: both Host
 * tests compare against the origin kept there.
 */
#include "ReferenceService/IdentityCore.h"

#include "ReferenceService/Jose.h"
#include "ReferenceService/Replies.h"

#include <QDir>
#include <QFile>
#include <QTimer>

namespace identity {

namespace {

// A ta_ identifier around a lower-case UUID of version 7 (RFC 9562): 48 bits of Unix milliseconds, then random bits
// with the version and variant set.
QString newAccountId(qint64 unixMillis)
{
    // All 16 bytes start random, then the first six are overwritten with the time, highest byte
    // first, so ids sort by creation time as text. The shifts run from 40 down to 0: a time of
    // 0x0190A1B2C3D4 gives the bytes 01 90 A1 B2 C3 D4 and an id that starts "ta_0190a1b2-c3d4-7".
    QByteArray bytes = secureRandomBytes(16);
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<char>((unixMillis >> (8 * (5 - i))) & 0xFF);
    // Only the high half of the byte is fixed, the low four bits stay random: 0xAB becomes 0x7B.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x70);
    // The two top bits become 10, so this group starts with 8, 9, a or b: 0xFF becomes 0xBF.
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    const QByteArray hex = bytes.toHex();
    return QStringLiteral("ta_") + QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4)
                                                       + '-' + hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

} // namespace

// The store is queried during construction, so it must be open already. m_context is declared
// before the endpoint groups in the class and has to stay there, because they are built from it.
IdentityCore::IdentityCore(IdentityStore& store, const platform::Clock& clock, const QString& dataFolder,
                           ServiceOptions options)
    : m_context{store, clock, options, DpopVerifier(clock, &store), QByteArray(), QByteArray(), QString(), QString(),
                dataFolder}
    , m_sessions(m_context)
    , m_authorize(m_context)
    , m_ingest(m_context)
    , m_diagnostics(m_context)
    , m_localKey(clock)
    , m_delay([](std::chrono::milliseconds delay, std::function<void()> run) {
        // The default delay needs a running Qt event loop on this thread; without one a delayed
        // reply does not come. Callers without a loop set their own runner.
        QTimer::singleShot(delay, std::move(run));
    })
{
    ensureAccount();
    ensureUpdateFeed();
    // A provisional origin for the default port; HttpServer::listen() replaces it with the port
    // really bound.
    setOrigin("http://127.0.0.1:" + QByteArray::number(VOSTRAND_IDENTITY_PORT));

    // The handlers keep plain pointers to members of this object, so they are valid only while the
    // core stays where it was built.
    const auto bind = [](auto* target, auto method) {
        return [target, method](const ServiceRequest& request) { return (target->*method)(request); };
    };
    // What endpoints read before their own work, read once here: the JSON body (415 or 400 when it is not one
    // object), then the caller's session with its bound key's proof (401).
    const auto session = [this](const ServiceRequest& request, ServiceResponse* refusal) {
        return BearerAuth(m_context).authenticate(request, ProofRule::BoundKeyRequired, refusal);
    };
    // jsonBody() fills the refusal when it returns nothing, and that refusal is then the answer;
    // the endpoint method is not called.
    const auto withJson = [](auto* target, auto method) {
        return [target, method](const ServiceRequest& request) {
            ServiceResponse refusal;
            const auto body = jsonBody(request, &refusal);
            return body ? (target->*method)(request, *body) : refusal;
        };
    };
    const auto withSession = [session](auto* target, auto method) {
        return [session, target, method](const ServiceRequest& request) {
            ServiceResponse refusal;
            const auto caller = session(request, &refusal);
            return caller ? (target->*method)(request, *caller) : refusal;
        };
    };
    // The body is judged before the session. A request with a malformed body is answered for that
    // alone and does not get as far as the check of its key proof.
    const auto withJsonAndSession = [session](auto* target, auto method) {
        return [session, target, method](const ServiceRequest& request) {
            ServiceResponse refusal;
            const auto body = jsonBody(request, &refusal);
            const auto caller = body ? session(request, &refusal) : std::nullopt;
            return caller ? (target->*method)(request, *body, *caller) : refusal;
        };
    };
    m_routes["/.well-known/openid-configuration"]["GET"] = bind(&m_authorize, &AuthorizeEndpoints::discovery);
    m_routes["/authorize"]["GET"] = bind(&m_authorize, &AuthorizeEndpoints::authorize);
    m_routes["/authorize/decision"]["POST"] = bind(&m_authorize, &AuthorizeEndpoints::decision);
    m_routes["/api/app-sessions/exchange"]["POST"] = withJson(&m_sessions, &SessionEndpoints::exchange);
    m_routes["/api/app-sessions/refresh"]["POST"] = withJson(&m_sessions, &SessionEndpoints::refresh);
    m_routes["/api/integrations/apple/authcode"]["POST"] = withJson(&m_sessions, &SessionEndpoints::appleAuthcode);
    m_routes["/api/sessions/revoke"]["POST"] = withSession(&m_sessions, &SessionEndpoints::revoke);
    m_routes["/api/app-data-token"]["POST"] = withJsonAndSession(&m_sessions, &SessionEndpoints::appDataToken);
    m_routes["/api/account/consents"]["POST"] = withJsonAndSession(&m_sessions, &SessionEndpoints::consents);
    m_routes["/api/v1/contacts/capture"]["POST"] = withJson(&m_ingest, &IngestEndpoints::contactCapture);
    m_routes["/api/app-events"]["POST"] = withJson(&m_ingest, &IngestEndpoints::appEvents);
    // With the option off, the path still exists for POST, so a GET is answered 405 with "Allow:
    // POST" and not 404.
    if (m_context.options.listMirroredEvents)
        m_routes["/api/app-events"]["GET"] = bind(&m_ingest, &IngestEndpoints::appEventList);
    m_routes["/api/analytics"]["POST"] = withJson(&m_ingest, &IngestEndpoints::analytics);
    m_routes["/api/error-events"]["POST"] = withJson(&m_ingest, &IngestEndpoints::errorEvents);
    m_routes["/api/geo"]["GET"] = bind(&m_ingest, &IngestEndpoints::geo);
    m_routes["/update-feed.xml"]["GET"] = bind(&m_ingest, &IngestEndpoints::updateFeed);
    m_routes["/healthz"]["GET"] = [this](const ServiceRequest& request) { return m_localKey.health(request); };
    m_routes["/diagnostics"]["POST"] = bind(&m_diagnostics, &DiagnosticsEndpoint::upload);
}

// Leaving out the issuer resets it to the origin. HttpServer::listen() calls this with the origin
// alone, so a separate issuer has to be set after listening.
void IdentityCore::setOrigin(const QByteArray& origin, const QByteArray& issuer)
{
    m_context.origin = origin;
    m_context.issuer = issuer.isEmpty() ? origin : issuer;
    m_localKey.setAuthority(origin.mid(origin.indexOf("://") + 3));
}

qint64 IdentityCore::bodyLimit(const QByteArray& path)
{
    if (path == "/diagnostics")
        return DiagnosticsEndpoint::kMaxArchiveBytes + DiagnosticsEndpoint::kMaxMetadataBytes + 64 * 1024;
    if (path == "/api/analytics")
        return 1024 * 1024;
    if (path == "/api/error-events")
        return 262144;
    return kOpenBodyBytes;
}

// Only the request's side is lower-cased, so the origin must be given in lower case to match.
// handle() makes the same test in two steps to tell 400 from 421.
bool IdentityCore::hasOwnHost(const ServiceRequest& request) const
{
    const QByteArray authority = m_context.origin.mid(m_context.origin.indexOf("://") + 3);
    return headerCount(request.headers, "Host") == 1 && request.header("Host").toLower() == authority;
}

bool IdentityCore::admitsLargeBody(const ServiceRequest& head)
{
    if (!hasOwnHost(head))
        return false;
    // The refusal is dropped because only yes or no matters here; the handler that runs later
    // produces the real answer.
    ServiceResponse refusal;
    return BearerAuth(m_context).authenticate(head, ProofRule::BoundKeyPeek, &refusal).has_value();
}

void IdentityCore::ensureAccount()
{
    IdentityStore& store = m_context.store;
    // The oldest account is reused, so the id survives restarts. Once a row exists its email wins,
    // and a different accountEmail in the options has no effect on this store.
    QSqlQuery row = store.run(QStringLiteral("SELECT id, email FROM accounts ORDER BY created_at LIMIT 1"));
    if (row.next()) {
        m_context.accountId = row.value(0).toString();
        m_context.accountEmail = row.value(1).toString();
        return;
    }
    const qint64 nowMillis =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_context.clock.now().time_since_epoch()).count();
    m_context.accountId = newAccountId(nowMillis);
    m_context.accountEmail = m_context.options.accountEmail;
    store.run(QStringLiteral("INSERT INTO accounts (id, email, created_at) VALUES (?, ?, ?)"),
              {m_context.accountId, m_context.accountEmail, m_context.nowSeconds()});
}

void IdentityCore::ensureUpdateFeed()
{
    // A first start publishes the running version, so a local check reads "up to date" until someone edits the
    // file in the data folder.
    const QString path = QDir(m_context.dataFolder).filePath(QStringLiteral("update-feed.xml"));
    if (QFile::exists(path))
        return;
    const QString version = QStringLiteral(VOSTRAND_PROJECT_VERSION);
    const QString website = QStringLiteral(VOSTRAND_WEBSITE_URL_TEXT);
    // Both values go in with a single arg() call, so a "%2" inside the website text would not be
    // replaced in turn. They are escaped because they end up as XML text.
    const QString feed =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<rss version=\"2.0\" xmlns:vostrand=\"urn:vostrand:update-feed:1\">\n"
                       "  <channel>\n    <title>Vostrand updates</title>\n    <link>%1</link>\n"
                       "    <description>Releases of Vostrand</description>\n"
                       "    <item>\n      <title>Vostrand %2</title>\n      <link>%1/releases/%2</link>\n"
                       "      <vostrand:version>%2</vostrand:version>\n"
                       "      <vostrand:displayVersion>%2</vostrand:displayVersion>\n    </item>\n"
                       "  </channel>\n</rss>\n")
            .arg(website.toHtmlEscaped(), version.toHtmlEscaped());
    QFile file(path);
    // NewOnly refuses a file that appeared after the test above, so an edited feed is not
    // overwritten. If the file cannot be created, start-up goes on and the feed's route answers
    // 404.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write(feed.toUtf8());
}

// This is called from outside route(), so it opens its own transaction. SQLite transactions do not
// nest, so a handler must not call it.
QByteArray IdentityCore::registerAppleCode()
{
    m_context.store.begin();
    const QByteArray code = m_sessions.registerAppleCode();
    m_context.store.commit();
    return code;
}

void IdentityCore::addOverride(const QByteArray& method, const QByteArray& path, ResponseOverride override)
{
    m_overrides[method + ' ' + path].append(std::move(override));
}

void IdentityCore::clearOverrides()
{
    m_overrides.clear();
}

// Overrides of one key are used in the order they were added. With uses at 2, the first call
// leaves 1 and the second reaches 0 and removes the entry. A value of 0 or less is not counted
// down: that override stays in front, ahead of later ones, until clearOverrides().
std::optional<ResponseOverride> IdentityCore::takeOverride(const QByteArray& method, const QByteArray& path)
{
    auto it = m_overrides.find(method + ' ' + path);
    if (it == m_overrides.end() || it->isEmpty())
        return std::nullopt;
    ResponseOverride& front = it->first();
    // Copied before the count is touched, because removeFirst() destroys the element that front
    // refers to.
    ResponseOverride taken = front;
    if (front.uses > 0 && --front.uses == 0)
        it->removeFirst();
    return taken;
}

ServiceResponse IdentityCore::route(const ServiceRequest& request)
{
    const QByteArray path = request.path();
    const auto methods = m_routes.constFind(path);
    if (methods == m_routes.constEnd())
        return errorReply(404, QStringLiteral("not_found"));
    const auto handler = methods->constFind(request.method);
    if (handler == methods->constEnd()) {
        ServiceResponse response = errorReply(405, QStringLiteral("method_not_allowed"));
        response.setHeader("Allow", methods->keys().join(", "));
        return response;
    }
    // Checked here as well as by the HTTP server, since in-process callers arrive without a
    // Content-Length check. A body of exactly the limit passes.
    if (request.body.size() > bodyLimit(path))
        return errorReply(413, QStringLiteral("payload_too_large"));

    IdentityStore& store = m_context.store;
    if (!store.begin())
        return errorReply(503, QStringLiteral("store_unavailable"));
    // The status of the answer does not decide the transaction: what a handler wrote before
    // refusing is committed too.
    ServiceResponse response = (*handler)(request);
    // A failed commit replaces the handler's answer, so the caller is not told of a success whose
    // data was lost.
    if (!store.commit()) {
        store.rollback();
        return errorReply(503, QStringLiteral("store_unavailable"));
    }
    return response;
}

void IdentityCore::handle(const ServiceRequest& request, const Reply& reply)
{
    const QByteArray authority = m_context.origin.mid(m_context.origin.indexOf("://") + 3);
    if (headerCount(request.headers, "Host") != 1) {
        reply(errorReply(400, QStringLiteral("invalid_request")));
        return;
    }
    if (request.header("Host").toLower() != authority) {
        reply(errorReply(421, QStringLiteral("misdirected_request")));
        return;
    }
    // The Host and key checks come before the override is taken, so a request turned away here
    // does not use one up.
    if (auto refusal = m_localKey.refusal(request)) {
        reply(std::move(refusal));
        return;
    }

    const auto override = takeOverride(request.method, request.path());
    if (!override) {
        reply(route(request));
        return;
    }
    std::function<void()> answer;
    // A drop wins over everything else in the override except its delay. After it a redirect wins
    // over a status or body.
    if (override->drop) {
        answer = [reply] { reply(std::nullopt); };
    } else {
        ServiceResponse response;
        if (!override->redirectTo.isEmpty()) {
            // The fallback 307 makes the client repeat the same method and body at the new
            // address.
            response.status = override->status.value_or(307);
            response.headers = {{"Location", override->redirectTo}};
        } else if (override->status || !override->body.isEmpty()) {
            // A body without a status is sent as 200; a status without a body goes out empty and
            // without a Content-Type.
            response.status = override->status.value_or(200);
            response.body = override->body;
            if (!response.body.isEmpty())
                response.headers = {{"Content-Type", "application/json"}};
        } else {
            // The real handler runs now, even when the override has a delay: its writes are
            // committed before the client hears of them.
            response = route(request);
        }
        for (const auto& [name, value] : override->headers)
            response.setHeader(name, value);
        // The lambda holds copies, because a delayed answer runs after handle() has returned and
        // its locals are gone.
        answer = [reply, response] { reply(response); };
    }
    if (override->delay.count() > 0)
        m_delay(override->delay, answer);
    else
        answer();
}

} // namespace identity
