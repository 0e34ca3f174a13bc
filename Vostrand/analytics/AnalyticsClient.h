#pragma once

#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace vostrand {

// What the product-analytics client is started with. An empty key or host leaves the client off.
struct AnalyticsClientConfiguration {
    QString projectKey;
    QUrl ingestionUrl;
    // The distinct id of events the client raises itself ("$app_opened", "$app_closed") while no user is identified.
    QString anonymousID;
    bool captureApplicationLifecycleEvents = true;

    bool operator==(const AnalyticsClientConfiguration&) const = default;
};

// The product-analytics client behind Analytics: it queues captured events and delivers them to the ingestion
// service. The analytics layer decides what is captured; the client only carries it.
//
// GUI thread only, like Analytics. No call reports a failure.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;

    // Replaces the configuration the next start() uses.
    virtual void configure(const AnalyticsClientConfiguration& configuration) = 0;
    // Starts delivering with the configuration; harmless while started.
    virtual void start() = 0;
    // Stops delivering and drops what is queued; harmless while stopped.
    virtual void stop() = 0;
    virtual void capture(const QString& event, const QVariantMap& properties) = 0;
    // Ties the client's own later events to `distinctID`.
    virtual void identify(const QString& distinctID) = 0;
    // Back to the anonymous user of the configuration.
    virtual void reset() = 0;
};

} // namespace vostrand
