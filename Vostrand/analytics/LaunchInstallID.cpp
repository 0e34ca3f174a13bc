#include "Vostrand/analytics/LaunchInstallID.h"

#include "Platform/JobThread.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"

#include <QPromise>

#include <memory>

namespace vostrand {

QFuture<QString> readInstallIDInBackground(std::function<QString()> read)
{
    if (!read)
        read = [] { return tolvane::TolvaneInstallMetrics(QStringLiteral("vostrand")).installID(); };
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    // A job thread rather than a bare one: the quit settles it, so a read still inside libsecret keeps exit() from
    // tearing the library down under it. The thread ends by itself after this one job.
    platform::JobThread thread("install-id");
    thread.post([promise, read = std::move(read)] {
        QString id;
        try {
            id = read();
        } catch (...) {
            id.clear();
        }
        promise->addResult(id);
        promise->finish();
    });
    return future;
}

} // namespace vostrand
