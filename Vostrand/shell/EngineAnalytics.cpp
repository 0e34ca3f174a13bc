/*
 * Converts an engine event to Qt types on the caller's thread, then passes it to Analytics::track
 * on the application object's thread. The queued call holds its own copies, so the event may be
 * gone by then.
 */
#include "Vostrand/shell/EngineAnalytics.h"

#include "Vostrand/analytics/Analytics.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <type_traits>

namespace vostrand::EngineAnalytics {

QVariantMap properties(const EngineEvent& event)
{
    QVariantMap map;
    for (const auto& [key, value] : event.properties) {
        map.insert(QString::fromStdString(key), std::visit(
                                                    [](const auto& v) -> QVariant {
                                                        using T = std::decay_t<decltype(v)>;
                                                        // Bool needs its own branch: the last one would turn
                                                        // true into the number 1.
                                                        if constexpr (std::is_same_v<T, std::string>)
                                                            return QString::fromStdString(v);
                                                        else if constexpr (std::is_same_v<T, bool>)
                                                            return v;
                                                        else
                                                            return static_cast<qint64>(v);
                                                    },
                                                    value));
    }
    return map;
}

void report(const EngineEvent& event)
{
    const QString name = QString::fromStdString(event.name);
    const QVariantMap map = properties(event);
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Queued even when the caller is on that thread, so tracking waits for its event loop.
        QMetaObject::invokeMethod(
            app, [name, map] { Analytics::track(name, map); }, Qt::QueuedConnection);
    } else {
        // Without an application object to queue on, tracking runs at once on the caller's thread.
        Analytics::track(name, map);
    }
}

} // namespace vostrand::EngineAnalytics
