/*
 * Checks an uploaded report from the outside in and files it under a new short code. Sign-in,
 * form, metadata, archive and report are checked in that order, and the first failure ends the
 * upload with a status and a sentence. The helpers that check JSON return the name of the
 * offending key, which goes into that sentence; an empty text means no problem. The report row is
 * inserted only after the last check has passed.
 */
#include "ReferenceService/DiagnosticsEndpoint.h"

#include "ReferenceService/Jose.h"
#include "ReferenceService/MultipartForm.h"
#include "ReferenceService/Replies.h"
#include "ReferenceService/StoredZip.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace identity {

namespace {

ServiceResponse refuse(int status, const QString& message)
{
    return jsonReply(status, QJsonObject{{QStringLiteral("error"), message}});
}

// Gives nothing both for a syntax error and for valid JSON whose top level is not an object, such
// as an array.
std::optional<QJsonObject> objectOf(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The first metadata key that is missing or of the wrong type, or an empty text when all are good.
QString metadataProblem(const QJsonObject& metadata)
{
    const auto isText = [](const QJsonValue& v) { return v.isString(); };
    const auto isNull = [](const QJsonValue& v) { return v.isNull(); };
    const auto textOrNull = [](const QJsonValue& v) { return v.isString() || v.isNull(); };
    // Checked in this order, so the reply names the first bad key only. A client_version of 65
    // UTF-16 units, for example, is reported as "client_version", while 64 pass.
    const std::pair<const char*, std::function<bool(const QJsonValue&)>> rules[] = {
        {"kind", isText},
        {"session_id", isNull},
        {"client_kind", isText},
        {"client_version", [](const QJsonValue& v) { return v.isString() && v.toString().size() <= 64; }},
        {"client_build", textOrNull},
        {"os_version", [](const QJsonValue& v) { return v.isString() && v.toString().size() <= 128; }},
        {"terminate_reason", textOrNull},
        {"codec", isNull},
    };
    for (const auto& [key, check] : rules) {
        if (!metadata.contains(QLatin1String(key)) || !check(metadata.value(QLatin1String(key))))
            return QString::fromLatin1(key);
    }
    // Unlike the keys above, "extra" may be absent, but when present it must be an object.
    if (metadata.contains(QLatin1String("extra")) && !metadata.value(QLatin1String("extra")).isObject())
        return QStringLiteral("extra");
    return {};
}

bool isLogEntry(const QJsonValue& value)
{
    // toObject() gives an empty object for any other type, so a log entry that is a plain string
    // already fails at "ts".
    const QJsonObject entry = value.toObject();
    for (const char* key : {"ts", "level", "category", "msg"}) {
        if (!entry.value(QLatin1String(key)).isString())
            return false;
    }
    return value.isObject();
}

QString reportProblem(const QJsonObject& report)
{
    if (report.value(QLatin1String("schema_version")).toDouble() != 1)
        return QStringLiteral("schema_version");
    if (!report.value(QLatin1String("captured_at")).isString())
        return QStringLiteral("captured_at");
    const QJsonValue logs = report.value(QLatin1String("logs"));
    if (!logs.isArray() || logs.toArray().size() > 500)
        return QStringLiteral("logs");
    for (const QJsonValue& entry : logs.toArray()) {
        if (!isLogEntry(entry))
            return QStringLiteral("logs");
    }
    // A missing or mistyped "stats" becomes an empty object here, so the two lookups below fail
    // and it is reported as "stats".
    const QJsonObject stats = report.value(QLatin1String("stats")).toObject();
    if (!stats.value(QLatin1String("app")).isObject() || !stats.value(QLatin1String("extra")).isObject())
        return QStringLiteral("stats");
    return {};
}

} // namespace

// Draws codes until one is not in the table. The code is not reserved, so the caller has to insert
// it before another one is drawn.
QString DiagnosticsEndpoint::newShortCode()
{
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // no 0/O, 1/I
    while (true) {
        const QByteArray random = secureRandomBytes(8);
        QString code;
        for (int i = 0; i < 8; ++i) {
            if (i == 4)
                code += QLatin1Char('-');
            // The alphabet has 32 characters and 256 is a multiple of 32, so the remainder favours
            // none of them; changing its length would break that and the index range. A byte of 33
            // gives index 1, the letter B. The cast keeps bytes above 127 from giving a negative
            // index.
            code += QLatin1Char(kAlphabet[static_cast<uchar>(random[i]) % 32]);
        }
        if (!m_context.store.scalar(QStringLiteral("SELECT 1 FROM diagnostic_reports WHERE short_code = ?"), {code})
                 .isValid())
            return code;
    }
}

ServiceResponse DiagnosticsEndpoint::upload(const ServiceRequest& request)
{
    ServiceResponse refusal;
    // The refusal filled in here is not sent: it holds an error code, while this route answers
    // with a sentence for the user.
    const auto session = m_auth.authenticate(request, ProofRule::BoundKeyRequired, &refusal);
    if (!session)
        return refuse(401, QStringLiteral("Your sign-in has expired. Sign in to Vostrand again and resend the report."));
    const auto boundary = multipartBoundary(request.header("Content-Type"));
    if (!boundary)
        return refuse(415, QStringLiteral("The report was not sent as a multipart form."));
    const auto parts = parseMultipart(request.body, *boundary);
    // The order of the parts matters as well as their names, since the code below takes them by
    // position.
    if (!parts || parts->size() != 2 || parts->at(0).name != "metadata" || parts->at(1).name != "blob")
        return refuse(400, QStringLiteral("The report must hold a metadata part and an archive part."));
    const FormPart& metadataPart = parts->at(0);
    const FormPart& blobPart = parts->at(1);

    // The size is compared before parsing, so oversized metadata is never parsed and gets the same
    // 400 as malformed metadata.
    const auto metadata = metadataPart.data.size() <= kMaxMetadataBytes ? objectOf(metadataPart.data) : std::nullopt;
    if (!metadata)
        return refuse(400, QStringLiteral("The report's metadata is not a JSON object."));
    if (const QString key = metadataProblem(*metadata); !key.isEmpty())
        return refuse(400, QStringLiteral("The report's metadata has a missing or wrong \"%1\".").arg(key));

    // Checked apart from the archive reader so that size gets its own 413 rather than the reader's
    // 400.
    if (blobPart.data.size() > kMaxArchiveBytes)
        return refuse(413, QStringLiteral("The report archive is larger than 5 MB."));
    QString zipError;
    // On failure the reader's text goes to the client unchanged, so it has to read as a sentence
    // for the user.
    const auto entries = readStoredZip(blobPart.data, kMaxArchiveBytes, &zipError);
    if (!entries)
        return refuse(400, zipError);
    if (entries->size() != 1 || entries->first().name != "diagnostic.json")
        return refuse(400, QStringLiteral("The report archive must hold exactly one file, diagnostic.json."));
    const auto report = objectOf(entries->first().data);
    if (!report)
        return refuse(400, QStringLiteral("diagnostic.json is not a JSON object."));
    if (const QString key = reportProblem(*report); !key.isEmpty())
        return refuse(400, QStringLiteral("diagnostic.json has a missing or wrong \"%1\".").arg(key));

    const QString code = newShortCode();
    // Both documents are stored as the text that was received, not as re-serialized JSON, so the
    // client's key order and spacing stay.
    m_context.store.run(QStringLiteral("INSERT INTO diagnostic_reports (short_code, account_id, metadata, report, "
                                       "received_at) VALUES (?, ?, ?, ?, ?)"),
                        {code, session->accountId, QString::fromUtf8(metadataPart.data),
                         QString::fromUtf8(entries->first().data), m_context.nowSeconds()});
    return okReply(QJsonObject{{QStringLiteral("short_code"), code}}, 201);
}

} // namespace identity
