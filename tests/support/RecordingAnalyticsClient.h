#pragma once

#include "Vostrand/analytics/AnalyticsClient.h"

#include <QStringList>

#include <vector>

namespace testsupport {

// An analytics client that keeps what it is told: the captures in order and each call's name in `calls`
// ("configure", "start", "stop", "capture", "identify", "reset"), for tests of what Analytics hands its client.
class RecordingAnalyticsClient final : public vostrand::AnalyticsClient {
public:
    struct Capture {
        QString event;
        QVariantMap properties;
    };

    void configure(const vostrand::AnalyticsClientConfiguration& configuration) override;
    void start() override;
    void stop() override;
    void capture(const QString& event, const QVariantMap& properties) override;
    void identify(const QString& distinctID) override;
    void reset() override;

    bool isStarted() const { return m_started; }
    const vostrand::AnalyticsClientConfiguration& configuration() const { return m_configuration; }
    const QString& identifiedAs() const { return m_identifiedAs; }
    const std::vector<Capture>& captures() const { return m_captures; }
    QStringList capturedNames() const;
    const QStringList& calls() const { return m_calls; }
    void clear();

private:
    vostrand::AnalyticsClientConfiguration m_configuration;
    bool m_started = false;
    QString m_identifiedAs;
    std::vector<Capture> m_captures;
    QStringList m_calls;
};

} // namespace testsupport
