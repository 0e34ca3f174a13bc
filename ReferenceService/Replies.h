#pragma once

#include "ReferenceService/ServiceMessage.h"

#include <QJsonObject>

#include <optional>

namespace identity {

// JSON reply with the headers every API answer carries (no caching, no sniffing, never any CORS header).
ServiceResponse jsonReply(int status, const QJsonObject& body);
// {"ok": true} plus the given members.
ServiceResponse okReply(QJsonObject members = {}, int status = 200);
// {"error": code}: the shape of every refusal.
ServiceResponse errorReply(int status, const QString& code);

// The body of a JSON endpoint as an object, or the refusal: 415 for another declared content type (browsers may
// post text/plain across sites without asking), 400 invalid_request for anything but one JSON object.
std::optional<QJsonObject> jsonBody(const ServiceRequest& request, ServiceResponse* refusal);

// Typed member access for request bodies: a member that is present with the wrong type is a bad request.
struct JsonFields {
    const QJsonObject& object;
    bool ok = true;

    QString requiredString(const char* key, int maxLength = 4096);
    std::optional<QString> optionalString(const char* key, int maxLength = 4096);
};

} // namespace identity
