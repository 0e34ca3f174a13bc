#pragma once

#include "Platform/Clock.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <mutex>
#include <QHash>

namespace tolvane {

struct AnalyticsEmitThrottleOptions {
    double coalesceWindow = 60;  // seconds a repeat of one key is dropped
    double budgetMax = 200;      // tokens; also the starting level
    double budgetRefill = 0.3;   // seconds per token; 0 or less never refills
    QStringList coalesceDiscriminators;
    QSet<QString> neverDropEvents;

    static AnalyticsEmitThrottleOptions production();
};

// Keeps a burst or a loop of product events from flooding the analytics service: repeats of one key are dropped
// for the coalescing window, every other counted event draws on a token budget that refills with time.
// Time is kept in integer nanoseconds so that a refill period is exactly one token, without drift.
// Safe from any thread; the key is built before the lock is taken.
class AnalyticsEmitThrottle {
public:
    static constexpr std::size_t kPruneAbove = 256;

    explicit AnalyticsEmitThrottle(AnalyticsEmitThrottleOptions options = AnalyticsEmitThrottleOptions::production(),
                                   const platform::Clock& clock = platform::Clock::system());

    // True when the event may be sent now; a true answer for a counted event also records it.
    bool allowEmit(const QString& name, const QVariantMap& properties = {});

    // The coalescing key: the name, then "|discriminator=value" for each discriminator present, in order.
    static QString key(const QString& name, const QVariantMap& properties, const QStringList& discriminators);
    static QString keyText(const QVariant& value);

    std::size_t recordedKeyCount();

private:
    using Nanos = std::int64_t;
    Nanos nowNanos() const;

    const AnalyticsEmitThrottleOptions m_options;
    const platform::Clock& m_clock;
    // One token is m_tokenUnit units of credit; with a refill period that is its length in nanoseconds.
    const Nanos m_tokenUnit;
    const Nanos m_creditMax;
    const Nanos m_window;
    const bool m_refills;

    std::mutex m_lock;
    QHash<QString, Nanos> m_lastEmitByKey;
    Nanos m_credit;
    Nanos m_lastRefill;
};

} // namespace tolvane
