/*
 * Runs a loopback TLS listener whose key and certificate are generated in memory with OpenSSL. The
 * constructor gets both from makeSelfSigned() as PEM text, loads them into Qt's own types, and
 * starts listening once the configuration and the signal handlers are in place. The handlers count
 * handshakes and incoming data, and url() builds addresses from the port the system chose. An
 * OpenSSL step checked by require() throws std::runtime_error out of the constructor when it
 * fails.
 */
#include "support/SelfSignedTlsServer.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

// The free function is a template argument, so the deleter holds no state. It must return void,
// which is why BioPtr names BIO_free_all and not BIO_free, which returns int.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

void require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

QByteArray pemOf(const std::function<int(BIO*)>& write)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio && write(bio.get()) == 1, "PEM output");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied out before bio frees
    // it.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

void addExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject here, as it signs itself.
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    ExtPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension && X509_add_ext(cert, extension.get(), -1) == 1, "extension");
}

// A P-256 key and a certificate for 127.0.0.1 signed with that same key, valid from an hour ago for a day.
std::pair<QByteArray, QByteArray> makeSelfSigned()
{
    KeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    CertPtr cert(X509_new());
    require(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // The signature covers the fields set above, so signing comes last; success returns the
    // signature's size, not 1.
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    // No cipher is given, so the key PEM is unencrypted and QSslKey needs no passphrase.
    const QByteArray keyPem = pemOf([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certPem = pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    return {keyPem, certPem};
}

} // namespace

SelfSignedTlsServer::SelfSignedTlsServer(QObject* parent)
    : QObject(parent)
{
    const auto [keyPem, certPem] = makeSelfSigned();
    m_key = QSslKey(keyPem, QSsl::Ec);
    m_certificate = QSslCertificate(certPem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPrivateKey(m_key);
    configuration.setLocalCertificate(m_certificate);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(configuration);
    // Counts from the start of the handshake, so clients that then refuse the certificate are
    // included.
    connect(&m_server, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket*) { ++m_connections; });
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QIODevice::readyRead, this, [this, socket] {
                ++m_requests;
                socket->readAll();
            });
        }
    });
    // Port 0 asks the system for a free one.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl SelfSignedTlsServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    url.setPath(path);
    return url;
}

} // namespace testsupport
