#include "support/RecordingAnalyticsClient.h"

namespace testsupport {

void RecordingAnalyticsClient::configure(const vostrand::AnalyticsClientConfiguration& configuration)
{
    m_calls << QStringLiteral("configure");
    m_configuration = configuration;
}

void RecordingAnalyticsClient::start()
{
    m_calls << QStringLiteral("start");
    m_started = true;
}

void RecordingAnalyticsClient::stop()
{
    m_calls << QStringLiteral("stop");
    m_started = false;
}

void RecordingAnalyticsClient::capture(const QString& event, const QVariantMap& properties)
{
    m_calls << QStringLiteral("capture");
    m_captures.push_back({event, properties});
}

void RecordingAnalyticsClient::identify(const QString& distinctID)
{
    m_calls << QStringLiteral("identify");
    m_identifiedAs = distinctID;
}

void RecordingAnalyticsClient::reset()
{
    m_calls << QStringLiteral("reset");
    m_identifiedAs.clear();
}

QStringList RecordingAnalyticsClient::capturedNames() const
{
    QStringList names;
    for (const Capture& c : m_captures)
        names << c.event;
    return names;
}

void RecordingAnalyticsClient::clear()
{
    m_captures.clear();
    m_calls.clear();
}

} // namespace testsupport
