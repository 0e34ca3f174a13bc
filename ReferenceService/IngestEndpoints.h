#pragma once

#include "ReferenceService/BearerAuth.h"
#include "ReferenceService/ServiceContext.h"
#include "ReferenceService/ServiceMessage.h"

#include <QJsonObject>

namespace identity {

// What the app reports and asks in passing: mirrored product events, analytics batches, error-event batches, the
// marketing capture, the region probe, and the update feed. A batch is checked whole before
// anything of it is stored; retried batches are recognised by their event ids and stored once.
class IngestEndpoints {
public:
    explicit IngestEndpoints(ServiceContext& context)
        : m_context(context)
        , m_auth(context)
    {
    }

    ServiceResponse appEvents(const ServiceRequest& request, const QJsonObject& body);
    // What the app mirrored, oldest first (the newest kMaxListedAppEvents): each event's name, install id and
    // distinct id, so a check of a running app can ask what arrived.
    ServiceResponse appEventList(const ServiceRequest& request);
    ServiceResponse analytics(const ServiceRequest& request, const QJsonObject& body);
    ServiceResponse errorEvents(const ServiceRequest& request, const QJsonObject& body);
    ServiceResponse contactCapture(const ServiceRequest& request, const QJsonObject& body);
    ServiceResponse geo(const ServiceRequest& request);
    ServiceResponse updateFeed(const ServiceRequest& request);

    static constexpr int kMaxAnalyticsEvents = 1000;
    static constexpr int kMaxListedAppEvents = 1000;
    static constexpr int kMaxErrorEvents = 50;

private:
    ServiceContext& m_context;
    BearerAuth m_auth;
};

} // namespace identity
