#pragma once

#include <QString>

#include <exception>
#include <string>

namespace platform {

// An HTTP request that got no HTTP answer: connection refused, TLS failure, time-out, dropped connection,
// cancellation, or a reply abandoned for its size. Never carries the URL or the platform's error text (those hold
// the whole URL with its query), only a domain and a number that are safe to log.
class TransportError : public std::exception {
public:
    // Domain of the codes of QNetworkReply::NetworkError: errors of the URL-loading system.
    static inline const QString networkDomain = QStringLiteral("QNetworkReply");
    // Domain of the transport's own failures, with the codes below.
    static inline const QString transportDomain = QStringLiteral("HttpTransport");
    enum TransportCode {
        cancelled = 1,      // the caller's cancel token fired
        replyTooLarge = 2,  // the reply body passed HttpRequest::maxReplyBytes
        timedOut = 3,       // no byte moved for HttpRequest::timeout
        notStarted = 4,     // the request could not be started (no event loop, unsupported URL)
        unprovenService = 5, // a service on this computer did not prove it is this user's: nothing was sent
    };

    TransportError(QString domain, int code, bool isUrlLoading);
    static TransportError ofTransport(TransportCode code) { return {transportDomain, code, false}; }
    static TransportError ofNetwork(int networkErrorCode) { return {networkDomain, networkErrorCode, true}; }

    const QString& domain() const { return m_domain; }
    int code() const { return m_code; }
    // True for errors of the URL-loading system (QNetworkReply codes), as opposed to the transport's own.
    bool isUrlLoading() const { return m_isUrlLoading; }

    bool is(TransportCode code) const { return m_domain == transportDomain && m_code == code; }
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const TransportError& a, const TransportError& b)
    {
        return a.m_domain == b.m_domain && a.m_code == b.m_code && a.m_isUrlLoading == b.m_isUrlLoading;
    }

private:
    QString m_domain;
    int m_code;
    bool m_isUrlLoading;
    std::string m_what;
};

} // namespace platform
