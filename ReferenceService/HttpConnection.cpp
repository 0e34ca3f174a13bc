/*
 * Runs one client socket as a cycle of reading a head, reading its body, handing the request to
 * the core and writing the answer. Bytes collect in m_buffer, m_haveHead tells whether the head is
 * already taken off it, and m_busy holds back further requests until the current one is answered,
 * so answers leave in request order. m_closing is final: once it is set, no more input is parsed.
 * Places for large bodies are counted on the server across connections, so every way out has to
 * give back a place that was taken.
 */
#include "ReferenceService/HttpConnection.h"

#include "ReferenceService/Replies.h"

#include <QPointer>
#include <QRegularExpression>

#include <cstring>

namespace identity {

namespace {

// While a request is being handled nothing is read from the socket, so this caps what Qt holds for
// a client that keeps sending.
constexpr qint64 kReadBufferBytes = 256 * 1024;

// Fifteen digits are at most 999,999,999,999,999, which fits a qint64, so the later conversion
// cannot overflow. Signs and blanks are refused too.
bool isDigits(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 15)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// RFC 9110 section 5.6.2: a field name is a token.
bool isToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // strchr() also finds the terminating zero of its string, so without the separate test a
        // NUL byte would count as a token character.
        if (!alphanumeric && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    }
    return true;
}

// A value that another parser could split into two fields, or end early (RFC 9110 section 5.5).
bool isSafeFieldValue(const QByteArray& value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

} // namespace

HttpConnection::HttpConnection(HttpServer& server, QTcpSocket* socket)
    : m_server(server)
    , m_socket(socket)
{
    // Makes this object the socket's owner, so both are destroyed together.
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    // The two timers cover different phases: the deadline runs while a request is arriving, the
    // idle timer while the connection waits for one.
    m_deadline.setSingleShot(true);
    m_idle.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { refuse(408, "request_timeout"); });
    connect(&m_idle, &QTimer::timeout, this, &HttpConnection::close);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::readMore);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { m_server.forget(this); });
    m_idle.start(m_server.m_limits.idleTimeout);
}

HttpConnection::~HttpConnection()
{
    // Covers a connection destroyed in the middle of a large body; otherwise its place would stay
    // taken on the server.
    releaseLargeBody();
}

QByteArray HttpConnection::reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray HttpConnection::serialize(const ServiceResponse& response, bool keepAlive)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers) {
        // Both fields are written below from the real body size and the connection's decision. A
        // second, differing copy from the response could make the client misjudge where the body
        // ends.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0
            || name.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        out += name + ": " + value + "\r\n";
    }
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out + response.body;
}

void HttpConnection::readMore()
{
    if (m_closing)
        return;
    if (m_busy)
        return; // resumed once the current answer is written; the socket's bounded buffer holds the rest
    const QByteArray incoming = m_socket->readAll();
    if (incoming.isEmpty())
        return;
    // The first bytes of a request swap the idle timer for the deadline. Later bytes of the same
    // request do not restart it, so a client sending one byte at a time is still cut off.
    if (m_buffer.isEmpty() && !m_haveHead) {
        m_idle.stop();
        m_deadline.start(m_server.m_limits.requestDeadline);
    }
    m_buffer += incoming;
    processBuffer();
}

// Takes as many requests as the buffer holds, since a client may send several without waiting.
// Stops when bytes run out, a request is being handled or the connection closes.
void HttpConnection::processBuffer()
{
    while (!m_busy && !m_closing) {
        if (!m_haveHead && !parseHead())
            return;
        if (m_closing)
            return;
        if (m_buffer.size() < m_contentLength) {
            // Picks up what has reached the socket since the last read. With nothing there, the
            // next readyRead continues from the same state, as m_haveHead keeps the head from
            // being parsed again.
            const QByteArray more = m_socket->readAll();
            if (more.isEmpty())
                return;
            m_buffer += more;
            continue;
        }
        finishRequest();
    }
}

bool HttpConnection::parseHead()
{
    // Blank lines before a request line are tolerated (RFC 9112 section 2.2).
    while (m_buffer.startsWith("\r\n"))
        m_buffer.remove(0, 2);
    const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
    const qsizetype limit = m_server.m_limits.maxHeaderBytes;
    if (headEnd < 0) {
        // Without this a head that never ends would grow the buffer until the deadline.
        if (m_buffer.size() > limit)
            refuse(431, "headers_too_large");
        return false;
    }
    if (headEnd > limit) {
        refuse(431, "headers_too_large");
        return false;
    }
    // The two extra bytes keep the last line's CRLF, so every line can be held to the same rule of
    // ending in CR. "GET / HTTP/1.1" with one header line splits into three pieces, the last one
    // empty.
    QList<QByteArray> lines = m_buffer.left(headEnd + 2).split('\n');
    lines.removeLast(); // what follows the last line's LF
    // The target must begin with a slash and hold only printable ASCII without blanks, so "*" and
    // absolute URLs get a 400.
    static const QRegularExpression requestLine(QStringLiteral("^([A-Z]{1,16}) (/[!-~]*) HTTP/1\\.([01])\\r$"));
    const auto match = requestLine.match(QString::fromLatin1(lines.first()));
    if (!match.hasMatch()) {
        refuse(400, "bad_request");
        return false;
    }
    m_request = ServiceRequest{match.captured(1).toLatin1(), match.captured(2).toLatin1(), {}, {}};
    const bool http10 = match.captured(3) == QLatin1String("0");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (!line.endsWith('\r') || line.startsWith(' ') || line.startsWith('\t')) {
            refuse(400, "bad_request"); // bare LF or an obsolete folded line
            return false;
        }
        line.chop(1);
        const qsizetype colon = line.indexOf(':');
        const QByteArray value = line.mid(colon + 1);
        // Refuses a line without a colon (-1) or with an empty name (0). A blank before the colon
        // fails as well, because it is not a token character.
        if (colon <= 0 || !isToken(line.left(colon)) || !isSafeFieldValue(value)) {
            refuse(400, "bad_request");
            return false;
        }
        m_request.headers.append({line.left(colon), value.trimmed()});
    }
    m_buffer.remove(0, headEnd + 4);

    // Only Content-Length can frame a body here. Ignoring this field would leave a chunked body in
    // the buffer to be read as the next request.
    if (headerCount(m_request.headers, "Transfer-Encoding") > 0) {
        refuse(411, "length_required");
        return false;
    }
    const int lengths = headerCount(m_request.headers, "Content-Length");
    const QByteArray lengthText = m_request.header("Content-Length");
    // Repeated lengths are refused even when they agree, and so is an empty one.
    if (lengths > 1 || (lengths == 1 && !isDigits(lengthText))) {
        refuse(400, "bad_request");
        return false;
    }
    m_contentLength = lengths == 1 ? lengthText.toLongLong() : 0;
    // The limit depends on the path and is applied to the announced length, before the body is
    // waited for.
    if (m_contentLength > IdentityCore::bodyLimit(m_request.path())) {
        refuse(413, "payload_too_large");
        return false;
    }
    // Comes after the length checks, so a request they refuse takes no place, and before the 100
    // Continue that invites the body.
    if (m_contentLength > IdentityCore::kOpenBodyBytes && !admitLargeBody())
        return false;
    const QByteArray connection = m_request.header("Connection").toLower();
    // HTTP/1.0 closes unless the client asks to keep the connection; HTTP/1.1 keeps it unless the
    // client asks to close.
    m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
    if (m_contentLength > 0 && m_request.header("Expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    m_haveHead = true;
    return true;
}

void HttpConnection::finishRequest()
{
    m_request.body = m_buffer.left(m_contentLength);
    // Bytes beyond this body belong to the next request and stay in the buffer.
    m_buffer.remove(0, m_contentLength);
    // The place covers only the reading of the body, so it is free again before the core starts
    // work.
    releaseLargeBody();
    m_haveHead = false;
    m_deadline.stop();
    // Has to be set before handle(), whose callback clears it and may run before handle() returns.
    m_busy = true;
    // The answer may come after the client has gone and this object is destroyed; the guarded
    // pointer is then null and the answer is dropped.
    QPointer<HttpConnection> self(this);
    // Moved into a local because an answer given inside handle() goes on to parse the next head,
    // which overwrites m_request while the core may still be using this one.
    const ServiceRequest request = std::move(m_request);
    m_server.m_core.handle(request, [self, method = request.method, path = request.path()](
                                        const std::optional<ServiceResponse>& response) {
        if (!self)
            return;
        if (self->m_server.m_logger)
            self->m_server.m_logger(method + ' ' + path + ' '
                                    + (response ? QByteArray::number(response->status) : QByteArray("dropped")));
        self->answer(response);
    });
}

// An empty response means the connection is cut without a reply. Otherwise the answer is written,
// and the connection then closes, goes idle or carries on with input that is already waiting.
void HttpConnection::answer(const std::optional<ServiceResponse>& response)
{
    m_busy = false;
    if (!response) {
        m_closing = true;
        // abort() can itself emit disconnected, whose handler also calls forget(), so forget() may
        // run twice for one connection.
        m_socket->abort();
        m_server.forget(this);
        return;
    }
    m_socket->write(serialize(*response, m_keepAlive));
    if (!m_keepAlive) {
        close();
        return;
    }
    if (m_buffer.isEmpty() && m_socket->bytesAvailable() == 0) {
        m_idle.start(m_server.m_limits.idleTimeout);
        return;
    }
    // Input that arrived during handling was already signalled and skipped by readMore(), so it
    // must be fetched here or the next request could wait forever. The deadline starts here too,
    // as readMore() starts it only for an empty buffer.
    m_deadline.start(m_server.m_limits.requestDeadline);
    m_buffer += m_socket->readAll();
    processBuffer();
}

bool HttpConnection::admitLargeBody()
{
    // Asked before the places are counted, so a client that is not signed in gets a 401 even when
    // the server is busy, and never takes a place.
    if (!m_server.m_core.admitsLargeBody(m_request)) {
        ServiceResponse refusal = errorReply(401, QStringLiteral("invalid_token"));
        refusal.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        m_socket->write(serialize(refusal, false));
        close();
        return false;
    }
    if (m_server.m_largeBodies >= m_server.m_limits.maxLargeBodies) {
        refuse(503, "busy");
        return false;
    }
    ++m_server.m_largeBodies;
    m_holdsLargeBody = true;
    return true;
}

void HttpConnection::releaseLargeBody()
{
    // The flag makes repeated calls harmless: finishing the body, closing and the destructor all
    // come through here, but the count drops once.
    if (!m_holdsLargeBody)
        return;
    m_holdsLargeBody = false;
    --m_server.m_largeBodies;
}

void HttpConnection::refuse(int status, const char* code)
{
    if (m_closing)
        return;
    m_socket->write(serialize(errorReply(status, QString::fromLatin1(code)), false));
    close();
}

// Ends the connection after pending output. disconnectFromHost() still sends what was written, so
// a refusal queued just before reaches the client, unlike with abort().
void HttpConnection::close()
{
    if (m_closing)
        return;
    m_closing = true;
    releaseLargeBody();
    m_deadline.stop();
    m_idle.stop();
    m_socket->disconnectFromHost();
    // A socket that was already disconnected emits no further signal, so the server has to be told
    // directly.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        m_server.forget(this);
}

} // namespace identity
