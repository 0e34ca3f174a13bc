/*
 * Receives app events, analytics, error reports and contact sign-ups as JSON, and serves a region
 * flag and the update feed. The handlers that store data first check the body and answer 400 if
 * its form is wrong, and insert only after the last check, so a refused batch leaves no rows. They
 * open no transaction themselves: IdentityCore::route() puts one around each call. The two batch
 * handlers recognise repeated events by the ids the client chose.
 */
#include "ReferenceService/IngestEndpoints.h"

#include "ReferenceService/Replies.h"
#include "ReferenceService/Rfc3339.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace identity {

namespace {

ServiceResponse invalidRequest() { return errorReply(400, QStringLiteral("invalid_request")); }

// The length is tested apart from the pattern, so one pattern serves fields of 12 and 16 digits.
// Upper-case digits are refused.
bool isLowerHex(const QJsonValue& value, int length)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]+$"));
    return value.isString() && value.toString().size() == length && pattern.match(value.toString()).hasMatch();
}

// QUuid also reads a form in braces, which is 38 characters long; the length test leaves only the
// plain form. Letters of either case pass, while the nil UUID is refused because isNull() is true
// for it.
bool isUuid(const QJsonValue& value)
{
    return value.isString() && value.toString().size() == 36 && !QUuid::fromString(value.toString()).isNull();
}

bool isTime(const QJsonValue& value)
{
    return value.isString() && parseRfc3339(value.toString()).has_value();
}

// The cast drops any fraction, so 3 equals its cast and passes, while 3.5 is compared with 3 and
// fails. The minimum itself is allowed.
bool isWholeNumber(const QJsonValue& value, double minimum)
{
    const double number = value.toDouble(-1);
    return value.isDouble() && number == static_cast<double>(static_cast<qint64>(number)) && number >= minimum;
}

// An empty array passes; one item that is not a string refuses the whole array.
bool isStringArray(const QJsonValue& value, int maxItems)
{
    if (!value.isArray() || value.toArray().size() > maxItems)
        return false;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return false;
    }
    return true;
}

// Only a missing key counts as left out. An explicit null is a value and goes to the check, so
// null is refused where a string is asked for.
bool optionalOk(const QJsonObject& event, const char* key, const std::function<bool(const QJsonValue&)>& check)
{
    const QJsonValue value = event.value(QLatin1String(key));
    return value.isUndefined() || check(value);
}

bool isErrorEvent(const QJsonObject& event)
{
    // The required strings are read first and leave their verdict in fields.ok, which the long
    // condition at the end tests before anything else.
    JsonFields fields{event};
    fields.requiredString("severity", 16);
    fields.requiredString("category", 128);
    const QJsonValue message = event.value(QLatin1String("message_template"));
    // Up to ten entries, each an object with all four keys as strings. The strings may be empty,
    // and further keys are not refused.
    const auto isBreadcrumbs = [](const QJsonValue& value) {
        if (!value.isArray() || value.toArray().size() > 10)
            return false;
        for (const QJsonValue& crumb : value.toArray()) {
            JsonFields crumbFields{crumb.toObject()};
            for (const char* key : {"ts", "level", "category", "msg"}) {
                if (!crumb.toObject().value(QLatin1String(key)).isString())
                    crumbFields.ok = false;
            }
            if (!crumb.isObject() || !crumbFields.ok)
                return false;
        }
        return true;
    };
    // Only the named keys are examined. Others pass unnoticed and are stored, since errorEvents()
    // saves the whole event. An empty message passes as long as it is a string.
    return fields.ok && isUuid(event.value(QLatin1String("client_event_id")))
           && isLowerHex(event.value(QLatin1String("fingerprint")), 16) && message.isString()
           && message.toString().size() <= 256 && isWholeNumber(event.value(QLatin1String("count")), 1)
           && isTime(event.value(QLatin1String("first_seen"))) && isTime(event.value(QLatin1String("last_seen")))
           && event.value(QLatin1String("signed_in")).isBool() && event.value(QLatin1String("online")).isBool()
           && optionalOk(event, "spec_id", [](const QJsonValue& v) { return v.isString(); })
           && optionalOk(event, "exception_type", [](const QJsonValue& v) { return v.isString(); })
           && optionalOk(event, "top_frames", [](const QJsonValue& v) { return isStringArray(v, 3); })
           && optionalOk(event, "frame_digest", [](const QJsonValue& v) { return isLowerHex(v, 12); })
           && optionalOk(event, "breadcrumbs", isBreadcrumbs)
           && optionalOk(event, "session_uptime_seconds", [](const QJsonValue& v) { return isWholeNumber(v, 0); });
}

// QJsonObject keeps its keys sorted, so the stored text may order them differently from what the
// client sent.
QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

ServiceResponse IngestEndpoints::appEvents(const ServiceRequest& request, const QJsonObject& body)
{
    ServiceResponse refusal;
    QString accountId;
    const QByteArray appSession = request.header("X-Tolvane-App-Session");
    // The header's presence decides, not its content: a request that tries to sign in and fails is
    // refused and not recorded as anonymous. With neither header, the event is stored without an
    // account.
    if (headerCount(request.headers, "Authorization") > 0) {
        const auto session = m_auth.authenticate(request, ProofRule::BoundKeyRequired, &refusal);
        if (!session)
            return refusal;
        // Both headers may be sent, but they must then name the same session.
        if (!appSession.isEmpty() && appSession != session->token)
            return errorReply(401, QStringLiteral("invalid_token"));
        accountId = session->accountId;
    } else if (!appSession.isEmpty()) {
        // The app session header alone proves nothing here, so it is refused and not ignored.
        return errorReply(401, QStringLiteral("invalid_token"));
    }

    JsonFields fields{body};
    const QString event = fields.requiredString("event", 128);
    for (const char* key : {"app_slug", "platform", "version", "app_version", "install_channel", "install_id",
                            "distinct_id"})
        fields.requiredString(key, 256);
    // Checked for form only. The account_id column is filled from the authenticated session, while
    // this claimed value merely stays in the stored body.
    fields.optionalString("tolvane_account_id", 128);
    if (!fields.ok || !body.value(QLatin1String("properties")).isObject())
        return invalidRequest();
    // The whole body is kept, which is where appEventList() later finds the install and distinct
    // ids. An empty account becomes NULL, not an empty string.
    m_context.store.run(
        QStringLiteral("INSERT INTO app_events (event, account_id, body, received_at) VALUES (?, ?, ?, ?)"),
        {event, accountId.isEmpty() ? QVariant() : QVariant(accountId), compact(body), m_context.nowSeconds()});
    return okReply();
}

ServiceResponse IngestEndpoints::appEventList(const ServiceRequest&)
{
    // The inner query picks the newest rows and the outer one puts them back in order of arrival:
    // with ids 1 to 5 and a limit of 2, it picks 5 and 4 and lists 4, then 5.
    QSqlQuery rows = m_context.store.run(
        QStringLiteral("SELECT event, body FROM (SELECT id, event, body FROM app_events ORDER BY id DESC LIMIT ?) "
                       "ORDER BY id"),
        {kMaxListedAppEvents});
    QJsonArray events;
    while (rows.next()) {
        // The ids have no columns of their own, so they are read back out of the stored JSON. The
        // rest of the body is not listed.
        const QJsonObject body = QJsonDocument::fromJson(rows.value(1).toString().toUtf8()).object();
        events.append(QJsonObject{{QStringLiteral("event"), rows.value(0).toString()},
                                  {QStringLiteral("install_id"), body.value(QLatin1String("install_id"))},
                                  {QStringLiteral("distinct_id"), body.value(QLatin1String("distinct_id"))}});
    }
    return okReply(QJsonObject{{QStringLiteral("events"), events}});
}

ServiceResponse IngestEndpoints::analytics(const ServiceRequest&, const QJsonObject& body)
{
    const QJsonValue key = body.value(QLatin1String("project_key"));
    const QJsonValue events = body.value(QLatin1String("events"));
    // The form comes before the key: a missing key or too many events is a 400, and only a
    // well-formed body with the wrong key gets 401. An empty list is accepted.
    if (!key.isString() || !events.isArray() || events.toArray().size() > kMaxAnalyticsEvents)
        return invalidRequest();
    if (key.toString().toUtf8() != m_context.options.analyticsKey)
        return errorReply(401, QStringLiteral("invalid_project_key"));
    // A first pass over the whole batch, so that one bad event refuses it all before the first
    // insert.
    for (const QJsonValue& value : events.toArray()) {
        const QJsonObject event = value.toObject();
        JsonFields fields{event};
        fields.requiredString("event", 256);
        fields.requiredString("distinct_id", 256);
        if (!value.isObject() || !fields.ok || !isUuid(event.value(QLatin1String("uuid")))
            || !isTime(event.value(QLatin1String("timestamp")))
            || !event.value(QLatin1String("properties")).isObject())
            return invalidRequest();
    }
    for (const QJsonValue& value : events.toArray()) {
        const QJsonObject event = value.toObject();
        // The uuid is lower-cased because the primary key compares text exactly: the same event
        // sent again in upper case still meets its first row and is ignored. A client that missed
        // the answer can thus send its batch again without doubling it.
        m_context.store.run(
            QStringLiteral("INSERT OR IGNORE INTO analytics_events (uuid, event, distinct_id, timestamp, properties, "
                           "received_at) VALUES (?, ?, ?, ?, ?, ?)"),
            {event.value(QLatin1String("uuid")).toString().toLower(), event.value(QLatin1String("event")).toString(),
             event.value(QLatin1String("distinct_id")).toString(), event.value(QLatin1String("timestamp")).toString(),
             compact(event.value(QLatin1String("properties")).toObject()), m_context.nowSeconds()});
    }
    // Counts the events sent, not the rows added: three events sent a second time are again
    // answered with 3.
    return okReply(QJsonObject{{QStringLiteral("accepted"), events.toArray().size()}});
}

ServiceResponse IngestEndpoints::errorEvents(const ServiceRequest&, const QJsonObject& body)
{
    const QJsonObject& batch = body;
    JsonFields fields{batch};
    for (const char* key : {"app_slug", "platform", "app_version", "os_version"})
        fields.requiredString(key, 256);
    const QJsonValue events = batch.value(QLatin1String("events"));
    if (!fields.ok || batch.value(QLatin1String("schema_version")).toDouble() != 1
        || !isUuid(batch.value(QLatin1String("batch_id")))
        || !isLowerHex(batch.value(QLatin1String("daily_token")), 16) || !events.isArray()
        || events.toArray().isEmpty() || events.toArray().size() > kMaxErrorEvents)
        return invalidRequest();
    // As with analytics, each event is checked before any is stored.
    for (const QJsonValue& event : events.toArray()) {
        if (!event.isObject() || !isErrorEvent(event.toObject()))
            return invalidRequest();
    }
    const QString batchId = batch.value(QLatin1String("batch_id")).toString();
    for (const QJsonValue& event : events.toArray()) {
        // An event already stored keeps its first row, with the batch id it first came in. The id
        // is stored as sent, so a repeat is recognised only when it is spelled the same way.
        m_context.store.run(QStringLiteral("INSERT OR IGNORE INTO error_events (client_event_id, batch_id, body, "
                                           "received_at) VALUES (?, ?, ?, ?)"),
                            {event.toObject().value(QLatin1String("client_event_id")).toString(), batchId,
                             compact(event.toObject()), m_context.nowSeconds()});
    }
    return okReply(QJsonObject{{QStringLiteral("accepted"), events.toArray().size()}}, 202);
}

ServiceResponse IngestEndpoints::contactCapture(const ServiceRequest&, const QJsonObject& body)
{
    JsonFields fields{body};
    const QString email = fields.requiredString("email", 254);
    const QString listSlug = fields.requiredString("list_slug", 64);
    const QString appSlug = fields.requiredString("app_slug", 64);
    const QString sourceType = fields.requiredString("source_type", 64);
    const QString method = fields.requiredString("consent_method", 64);
    const QString text = fields.requiredString("consent_text", 1024);
    const QString version = fields.requiredString("consent_version", 64);
    const auto accountId = fields.optionalString("tolvane_account_id", 128);
    // An address with spaces around it is refused, not trimmed, so what is stored is exactly what
    // was sent. Beyond that, only an "@" is asked for. The consent method must be one of the two
    // known words.
    if (!fields.ok || !email.contains(QLatin1Char('@')) || email.trimmed() != email
        || (method != QLatin1String("default_checked") && method != QLatin1String("explicit_checkbox")))
        return invalidRequest();
    // The table has no unique key on the address, so each capture adds a row, each with its own
    // consent text and version. The account id comes from the optional body field and is NULL
    // without it.
    m_context.store.run(
        QStringLiteral("INSERT INTO contact_captures (email, list_slug, app_slug, source_type, consent_method, "
                       "consent_text, consent_version, account_id, received_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {email, listSlug, appSlug, sourceType, method, text, version, accountId ? QVariant(*accountId) : QVariant(),
         m_context.nowSeconds()});
    return okReply();
}

ServiceResponse IngestEndpoints::geo(const ServiceRequest&)
{
    // The flag comes from the service's options; nothing in the request influences it.
    return okReply(QJsonObject{{QStringLiteral("eu"), m_context.options.eu}});
}

ServiceResponse IngestEndpoints::updateFeed(const ServiceRequest&)
{
    // Opened anew for each request, so an edit to the file shows at the next check without a
    // restart; no-store keeps HTTP caches from holding the older copy.
    QFile feed(QDir(m_context.dataFolder).filePath(QStringLiteral("update-feed.xml")));
    if (!feed.open(QIODevice::ReadOnly))
        return errorReply(404, QStringLiteral("not_found"));
    ServiceResponse response;
    response.headers = {{"Content-Type", "application/rss+xml; charset=utf-8"}, {"Cache-Control", "no-store"}};
    // Reads at most 1048577 bytes, however large the file has grown.
    response.body = feed.read(1024 * 1024 + 1);
    return response;
}

} // namespace identity
