/*
 * Decides whether a product event may be sent now. Exempt events pass at once; for others
 * allowEmit builds a key, then under the lock tops up the credit, refuses a repeat inside the
 * window, refuses when less than one token is left, and otherwise spends a token and records the
 * time. Credit is counted in nanoseconds of refill time, so elapsed time is added to it directly.
 */
#include "TolvaneAccount/telemetry/AnalyticsEmitThrottle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

using Nanos = std::int64_t;

Nanos secondsToNanos(double seconds)
{
    // Written as a negation so that NaN also gives 0.
    if (!(seconds > 0))
        return 0;
    const double nanos = std::round(seconds * 1e9);
    // Clamps before the cast, because converting a double beyond the int64 range is undefined.
    return nanos >= 9.0e18 ? Nanos(9'000'000'000'000'000'000) : Nanos(nanos);
}

} // namespace

AnalyticsEmitThrottleOptions AnalyticsEmitThrottleOptions::production()
{
    return {60, 200, 0.3, {"slot", "source", "surface", "variant", "reason", "step", "plan"}, {"auth_completed"}};
}

// With a refill of 0.3 s a token is 300,000,000 units, and 200 tokens make a ceiling of
// 60,000,000,000, so an empty budget fills in 60 s. A refill of 0 still gives a unit of 1, which
// keeps tokens countable while m_refills stays false. The initialisers rely on the declaration
// order: m_creditMax reads m_tokenUnit, and nowNanos() needs m_clock.
AnalyticsEmitThrottle::AnalyticsEmitThrottle(AnalyticsEmitThrottleOptions options, const platform::Clock& clock)
    : m_options(std::move(options))
    , m_clock(clock)
    , m_tokenUnit(std::max<Nanos>(1, secondsToNanos(m_options.budgetRefill)))
    , m_creditMax(m_options.budgetMax > 0
                      ? Nanos(std::min(9.0e18, std::round(m_options.budgetMax * double(m_tokenUnit))))
                      : 0)
    , m_window(secondsToNanos(m_options.coalesceWindow))
    , m_refills(secondsToNanos(m_options.budgetRefill) > 0)
    , m_credit(m_creditMax)
    , m_lastRefill(nowNanos())
{
}

AnalyticsEmitThrottle::Nanos AnalyticsEmitThrottle::nowNanos() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(m_clock.now().time_since_epoch()).count();
}

QString AnalyticsEmitThrottle::keyText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        // Always a fraction or an exponent, so 1.0 and 1 give different keys.
        if (std::isfinite(value.toDouble()) && !text.contains(u'.') && !text.contains(u'e'))
            text += QStringLiteral(".0");
        return text;
    }
    default:
        break;
    }
    // Other types use their string form, then compact JSON for lists and maps. Failing both, the
    // key holds "null" or just the type name, so different values of such a type coalesce.
    if (value.canConvert<QString>() && !value.toString().isEmpty())
        return value.toString();
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isArray() || json.isObject())
        return QString::fromUtf8(json.isArray() ? QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact)
                                                : QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    return value.isNull() ? QStringLiteral("null") : QString::fromLatin1(value.typeName());
}

QString AnalyticsEmitThrottle::key(const QString& name, const QVariantMap& properties,
                                   const QStringList& discriminators)
{
    QString key = name;
    for (const QString& discriminator : discriminators) {
        const auto it = properties.constFind(discriminator);
        // An absent property adds nothing, while one present but null adds "=null", so the two
        // give different keys.
        if (it == properties.constEnd())
            continue;
        key += u'|' + discriminator + u'=' + keyText(*it);
    }
    return key;
}

std::size_t AnalyticsEmitThrottle::recordedKeyCount()
{
    std::lock_guard lock(m_lock);
    return std::size_t(m_lastEmitByKey.size());
}

bool AnalyticsEmitThrottle::allowEmit(const QString& name, const QVariantMap& properties)
{
    // These events neither spend a token nor leave a record.
    if (name.startsWith(u'$') || m_options.neverDropEvents.contains(name))
        return true;
    const QString eventKey = key(name, properties, m_options.coalesceDiscriminators);

    std::lock_guard lock(m_lock);
    const Nanos now = nowNanos();

    const Nanos elapsed = now - m_lastRefill;
    // If the clock steps back, credit and m_lastRefill stay as they are until time passes the old
    // mark.
    if (elapsed > 0 && m_refills) {
        // Compares with the room left before adding, so a long gap cannot overflow the sum.
        m_credit = elapsed >= m_creditMax - m_credit ? m_creditMax : m_credit + elapsed;
        m_lastRefill = now;
    }

    const auto last = m_lastEmitByKey.constFind(eventKey);
    // A refused repeat costs no token and does not renew the recorded time: with a 60 s window and
    // a send at 0, a repeat at 30 is dropped and one at 60 can pass.
    if (last != m_lastEmitByKey.constEnd() && m_window > now - *last)
        return false;

    if (m_credit < m_tokenUnit)
        return false;

    m_credit -= m_tokenUnit;
    m_lastEmitByKey.insert(eventKey, now);

    // Entries a full window old no longer block a repeat, so they can go. Younger ones must stay,
    // and the map may therefore remain above the threshold.
    if (std::size_t(m_lastEmitByKey.size()) > kPruneAbove) {
        for (auto it = m_lastEmitByKey.begin(); it != m_lastEmitByKey.end();) {
            if (now - *it >= m_window)
                it = m_lastEmitByKey.erase(it);
            else
                ++it;
        }
    }
    return true;
}

} // namespace tolvane
