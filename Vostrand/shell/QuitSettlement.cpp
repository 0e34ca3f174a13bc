/*
 * Waits at quit for outstanding work and reports whether all of it finished. The session refresh
 * comes first, then the job threads, both against the same deadline, and whatever is left is named
 * in a warning.
 */
#include "Vostrand/shell/QuitSettlement.h"

#include "Platform/JobThread.h"
#include "TolvaneAccount/signin/TolvaneAccountManager.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

namespace vostrand {

bool QuitSettlement::settle(const tolvane::TolvaneAccountManager* account,
                            std::chrono::steady_clock::time_point deadline, const Warn& warn)
{
    const bool refreshLanded = !account || waitForRefresh(*account, deadline);
    // Runs even when the refresh wait timed out, so queued jobs are still checked. It comes second
    // because a refresh that lands can queue a write of its own.
    const std::vector<std::string> busy = platform::JobThread::settleAll(deadline);
    if (!refreshLanded)
        warn(QStringLiteral("Quitting with a session refresh unanswered: if the service rotated the session, the next "
                            "launch finds the stored one spent and is signed out"));
    if (!busy.empty()) {
        QStringList names;
        for (const std::string& name : busy)
            names.append(QString::fromStdString(name));
        warn(QStringLiteral("Quitting with a call unanswered on %1").arg(names.join(QStringLiteral(", "))));
    }
    return refreshLanded && busy.empty();
}

bool QuitSettlement::waitForRefresh(const tolvane::TolvaneAccountManager& account,
                                    std::chrono::steady_clock::time_point deadline)
{
    // Again after each one: a waiter of the refresh that ended may start the next.
    while (account.isRefreshing()) {
        // Rounded up, so 0.4 ms left still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(left);
        account.whenRefreshSettled(&loop, [&loop] { loop.quit(); });
        // Either the timer or the settled refresh ends this loop; the outer condition then tells
        // which, and a refresh still running past the deadline returns false.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

} // namespace vostrand
