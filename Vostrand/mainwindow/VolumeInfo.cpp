/*
 * Reads the usage of the volume at "/" on a pool thread and derives the card's figures from it.
 * refresh starts a read, make checks and converts the answer on the worker, and the result returns
 * through whenFinished, where it may replace m_info. While m_info is empty the size texts are
 * empty too.
 */
#include "Vostrand/mainwindow/VolumeInfo.h"

#include "Platform/SignalStack.h"
#include "Platform/WhenFinished.h"
#include "Vostrand/core/SizeFormatter.h"

#include <QPromise>
#include <QThreadPool>

#include <cmath>
#include <memory>

namespace vostrand {

std::optional<VolumeInfo::Info> VolumeInfo::make(const std::optional<platform::VolumeSpace>& space,
                                                 const std::string& name)
{
    // These checks keep the unsigned casts and the subtraction below from wrapping, and the
    // divisor above zero.
    if (!space || space->totalBytes <= 0 || space->freeBytes < 0 || space->freeBytes > space->totalBytes)
        return std::nullopt;
    Info info;
    info.name = QString::fromUtf8(name);
    info.total = static_cast<std::uint64_t>(space->totalBytes);
    info.available = static_cast<std::uint64_t>(space->freeBytes);
    // With a total of 500 and 125 free, used is 375 and the fraction 0.75.
    info.used = info.total - info.available;
    info.percentUsed = static_cast<double>(info.used) / static_cast<double>(info.total);
    return info;
}

VolumeInfo::UsageBand VolumeInfo::bandFor(double fraction)
{
    // Both limits are exclusive: exactly 0.9 is still orange, exactly 0.75 still the accent.
    if (fraction > 0.9)
        return UsageBand::Red;
    if (fraction > 0.75)
        return UsageBand::Orange;
    return UsageBand::Accent;
}

QString VolumeInfo::percentText(double fraction)
{
    return QString::number(static_cast<qlonglong>(std::trunc(fraction * 100.0))) + QStringLiteral("% used");
}

VolumeInfo::VolumeInfo(VolumeSpaceSource volumes, NameReader nameOfRoot, QObject* parent)
    : QObject(parent)
    , m_volumes(std::move(volumes))
    , m_nameOfRoot(std::move(nameOfRoot))
{
}

void VolumeInfo::refresh()
{
    // Numbers the read, so that of two overlapping ones the older is dropped even if it finishes
    // last: answer 1 no longer matches m_query at 2.
    const std::uint64_t query = ++m_query;
    auto promise = std::make_shared<QPromise<std::optional<Info>>>();
    QFuture<std::optional<Info>> future = promise->future();
    promise->start();
    QThreadPool* pool = m_volumes.pool ? m_volumes.pool : QThreadPool::globalInstance();
    // The task holds copies and the shared promise, not this, so it can go on after the object is
    // destroyed.
    pool->start([promise, reader = m_volumes.reader, nameOf = m_nameOfRoot] {
        platform::SignalStack::forThisThread();
        const auto space = reader("/");
        promise->addResult(make(space, nameOf ? nameOf() : std::string()));
        promise->finish();
    });
    platform::whenFinished(future, this, [this, query](std::optional<Info> info) {
        if (query != m_query || info == m_info)
            return;
        m_info = std::move(info);
        emit changed();
    });
}

QString VolumeInfo::usedText() const
{
    return m_info ? SizeFormatter::format(m_info->used) : QString();
}

QString VolumeInfo::availableText() const
{
    return m_info ? SizeFormatter::format(m_info->available) : QString();
}

QString VolumeInfo::totalText() const
{
    return m_info ? SizeFormatter::format(m_info->total) : QString();
}

} // namespace vostrand
