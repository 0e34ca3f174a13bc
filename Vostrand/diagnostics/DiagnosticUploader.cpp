/*
 * Builds and sends one report as a coroutine. uploadManual() checks that no upload runs, that a
 * session token exists and that the address may carry it, then gathers the sources once, so
 * metadata, archive and file name describe the same moment. post() frames them as multipart, waits
 * for the transport and turns the reply into a code, an empty string or an exception.
 */
#include "Vostrand/diagnostics/DiagnosticUploader.h"

#include "TolvaneAccount/session/TolvaneConfig.h"
#include "Vostrand/diagnostics/DiagnosticError.h"

#include <QJsonDocument>
#include <QUuid>

#include <chrono>

namespace vostrand {

namespace {

// Lives in uploadManual()'s coroutine frame, so the flag drops on co_return, on a throw and when a
// suspended frame is destroyed. It holds a reference, so the uploader must outlive the upload.
class InFlight {
public:
    explicit InFlight(bool& flag) : m_flag(flag) { m_flag = true; }
    ~InFlight() { m_flag = false; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    bool& m_flag;
};

// 9 characters of prefix and 36 of UUID make 45, within the 70 that MIME allows for a boundary.
QByteArray defaultBoundary()
{
    return "Boundary-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

QString capped(const QString& text, qsizetype length)
{
    return text.size() > length ? text.left(length) : text;
}

} // namespace

DiagnosticUploader::DiagnosticUploader(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

// The CRLF after each part's content belongs to the delimiter that follows, so the ZIP bytes
// arrive unchanged. Nothing is escaped: the file name must hold no quote or line break, and the
// boundary must not occur inside a part.
QByteArray DiagnosticUploader::multipartBody(const QByteArray& boundary, const QJsonObject& metadata,
                                             const QByteArray& blob, const QString& blobFilename)
{
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"metadata\"\r\n";
    body += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    body += QJsonDocument(metadata).toJson(QJsonDocument::Compact);
    body += "\r\n";
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"blob\"; filename=\"" + blobFilename.toUtf8() + "\"\r\n";
    body += "Content-Type: application/zip\r\n\r\n";
    body += blob;
    body += "\r\n";
    body += "--" + boundary + "--\r\n";
    return body;
}

std::optional<QString> DiagnosticUploader::errorMessage(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Malformed JSON parses to a null document and ends here too; post() then words the error from
    // the status.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // The first string wins even when empty: an "error" of 5 is skipped in favour of "message", an
    // "error" of "" is not.
    for (const QLatin1String key : {QLatin1String("error"), QLatin1String("message")}) {
        const QJsonValue value = object.value(key);
        if (value.isString())
            return capped(value.toString(), maxServerMessageLength);
    }
    return std::nullopt;
}

QCoro::Task<QString> DiagnosticUploader::uploadManual()
{
    // Tested before the guard exists: a guard built for a refused second call would clear the flag
    // of the upload still running.
    if (m_inFlight)
        throw DiagnosticError(DiagnosticError::Kind::unavailable);
    InFlight guard(m_inFlight);

    const std::optional<QString> token = m_sessionToken ? m_sessionToken() : std::nullopt;
    if (!token || token->isEmpty())
        throw DiagnosticError(DiagnosticError::Kind::notSignedIn);
    // A bearer token never travels in the clear nor to a host that is not ours to trust.
    if (m_deps.uploadUrl.isEmpty() || !tolvane::TolvaneConfig::isSecureEndpoint(m_deps.uploadUrl))
        throw DiagnosticError(DiagnosticError::Kind::unavailable);

    const DiagnosticReport::Sources sources = m_deps.sources();
    QJsonObject metadata = DiagnosticReport::uploadMetadata(sources, m_deps.warn);
    const std::optional<QByteArray> blob = DiagnosticReport::archive(sources);
    if (!blob)
        throw DiagnosticError(DiagnosticError::Kind::unavailable);

    // Whole seconds, the fraction dropped: 1700000000.9 gives 1700000000 in the file name.
    const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(sources.now.time_since_epoch()).count();
    const QString code = co_await post(*token, std::move(metadata), *blob, epoch);
    // post() returns an empty string for a successful reply without a usable code; an empty
    // "short_code" ends here as well.
    if (code.isEmpty())
        throw DiagnosticError(DiagnosticError::Kind::malformedResponse);
    co_return code;
}

QCoro::Task<QString> DiagnosticUploader::post(QString token, QJsonObject metadata, QByteArray blob, qint64 epoch)
{
    // Made once per request, because the Content-Type header and the body must carry the same
    // value.
    const QByteArray boundary = m_deps.makeBoundary ? m_deps.makeBoundary() : defaultBoundary();
    const QString filename = QStringLiteral("vostrand-linux-%1.zip").arg(epoch);

    platform::HttpRequest request;
    request.method = "POST";
    request.url = m_deps.uploadUrl;
    request.timeout = timeout;
    request.maxReplyBytes = maxReplyBytes;
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    // The proof is computed from the request's own address and method, so both must be set before
    // this step.
    if (m_proof) {
        if (const auto proof = m_proof(request.url, request.method, token))
            request.setHeader("DPoP", *proof);
    }
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    request.body = multipartBody(boundary, metadata, blob, filename);

    const platform::HttpReply reply = co_await m_deps.transport->send(std::move(request));
    // Past this check the status is present, which the dereference in the final throw relies on.
    if (!reply.status)
        throw DiagnosticError(DiagnosticError::Kind::unavailable);
    if (reply.isSuccess()) {
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        const QJsonValue code = document.isObject() ? document.object().value(QStringLiteral("short_code"))
                                                    : QJsonValue();
        // An over-long code is not one support could read out: treat it as no code.
        if (!code.isString() || code.toString().size() > maxCodeLength)
            co_return QString();
        co_return code.toString();
    }
    throw DiagnosticError::server(errorMessage(reply.body).value_or(
        QStringLiteral("Diagnostics upload returned HTTP %1.").arg(*reply.status)));
}

} // namespace vostrand
