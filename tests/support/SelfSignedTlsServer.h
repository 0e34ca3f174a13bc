#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QUrl>

namespace testsupport {

// An https server on 127.0.0.1 (a free port) whose certificate is made at start-up and signed by itself (P-256,
// valid now, subject alternative name IP 127.0.0.1): everything about it is right except that nobody trusts it.
// It completes TLS handshakes for clients that go on anyway and never answers a request. Lives on the test's thread.
class SelfSignedTlsServer final : public QObject {
    Q_OBJECT
public:
    explicit SelfSignedTlsServer(QObject* parent = nullptr);

    QUrl url(const QString& path = QStringLiteral("/")) const;
    int connectionCount() const { return m_connections; }
    // Requests whose first bytes reached the server (only after a handshake the client accepted).
    int requestCount() const { return m_requests; }
    const QSslCertificate& certificate() const { return m_certificate; }

private:
    QSslServer m_server;
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_connections = 0;
    int m_requests = 0;
};

} // namespace testsupport
