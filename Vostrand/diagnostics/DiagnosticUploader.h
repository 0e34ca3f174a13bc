#pragma once

#include "Platform/DpopProofSource.h"
#include "Platform/HttpTransport.h"
#include "Vostrand/diagnostics/DiagnosticReport.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace vostrand {

// Sends one diagnostic report to the identity service's "/diagnostics" and returns the short code it answers with.
//
// Wire: POST, "Authorization: Bearer <session token>", "DPoP: <proof>" when the account can sign one, multipart body of the metadata JSON and the stored ZIP
// "vostrand-linux-<epoch>.zip". The token goes only to https or to http on 127.0.0.1 / [::1]; redirects are not
// followed (a 3xx is just another status). Nothing here logs the token, the headers or the body.
//
// GUI thread: uploadManual() suspends only while the transport waits. One upload at a time.
class DiagnosticUploader final {
public:
    struct Dependencies {
        std::shared_ptr<platform::HttpTransport> transport;
        QUrl uploadUrl;                                 // empty: reports cannot be sent
        std::function<DiagnosticReport::Sources()> sources; // the log, statistics and versions as they are now
        DiagnosticReport::Warn warn;                    // the report's size warnings
        std::function<QByteArray()> makeBoundary;       // unset: "Boundary-" + a new upper-case UUID
    };
    // The signed-in account's session token, or none.
    using SessionTokenSource = std::function<std::optional<QString>()>;

    static constexpr std::chrono::milliseconds timeout {30'000};
    static constexpr qsizetype maxCodeLength = 64;
    static constexpr qsizetype maxServerMessageLength = 500;
    static constexpr qint64 maxReplyBytes = 64 * 1024;

    explicit DiagnosticUploader(Dependencies dependencies);

    void setSessionTokenSource(SessionTokenSource source) { m_sessionToken = std::move(source); }
    // Signs each upload with the session's bound key ("DPoP" header): the service refuses a bound session's token
    // without its proof. Unset, or no proof: the token goes alone.
    void setProofSource(platform::DpopProofSource source) { m_proof = std::move(source); }
    bool isUploading() const { return m_inFlight; }

    // The short code. Throws DiagnosticError, or platform::TransportError when no HTTP answer came.
    QCoro::Task<QString> uploadManual();

    static QByteArray multipartBody(const QByteArray& boundary, const QJsonObject& metadata, const QByteArray& blob,
                                    const QString& blobFilename);
    // The service's "error", else its "message" (both only as strings), else none.
    static std::optional<QString> errorMessage(const QByteArray& body);

private:
    QCoro::Task<QString> post(QString token, QJsonObject metadata, QByteArray blob, qint64 epochSeconds);

    Dependencies m_deps;
    SessionTokenSource m_sessionToken;
    platform::DpopProofSource m_proof;
    bool m_inFlight = false;
};

} // namespace vostrand
