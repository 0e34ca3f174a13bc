#include "Vostrand/analytics/LaunchInstallID.h"

#include "TolvaneAccount/session/TolvaneInstallMetrics.h"

#include <QPromise>

#include <thread>

namespace vostrand {

QFuture<QString> readInstallIDInBackground(std::function<QString()> read)
{
    if (!read)
        read = [] { return tolvane::TolvaneInstallMetrics(QStringLiteral("vostrand")).installID(); };
    QPromise<QString> promise;
    QFuture<QString> future = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), read = std::move(read)]() mutable {
        QString id;
        try {
            id = read();
        } catch (...) {
            id.clear();
        }
        promise.addResult(id);
        promise.finish();
    }).detach();
    return future;
}

} // namespace vostrand
