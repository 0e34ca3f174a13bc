/*
 * Keeps one entry per node id and moves it from unknown to pending, then to known or failed.
 * request() marks the id and hands the lstat to the runner; the step that the read returns stores
 * the outcome and emits dateRead. state() and date() only look the entry up. A failed read stays
 * failed until the whole cache is emptied.
 */
#include "Vostrand/maps/view/ModifiedDateCache.h"

#include "Vostrand/core/DateFormatter.h"

#include <sys/stat.h>

namespace vostrand {

namespace {

// Enough for every node a user hovers in a long session; beyond it the cache starts over.
constexpr qsizetype kMaxEntries = 100000;

std::optional<QDateTime> readModified(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    const qint64 ms = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

ModifiedDateCache::ModifiedDateCache(std::shared_ptr<TaskRunner> runner, QObject* parent)
    : QObject(parent)
    , m_runner(runner ? std::move(runner) : threadPoolTaskRunner())
{
}

ModifiedDateCache::State ModifiedDateCache::state(FileNode::Id id) const
{
    const auto it = m_entries.constFind(id);
    return it == m_entries.constEnd() ? State::unknown : it->state;
}

std::optional<QDateTime> ModifiedDateCache::date(FileNode::Id id) const
{
    const auto it = m_entries.constFind(id);
    if (it == m_entries.constEnd() || it->state != State::known)
        return std::nullopt;
    return it->date;
}

void ModifiedDateCache::request(FileNode::Id id, std::string path)
{
    if (state(id) != State::unknown)
        return;
    if (m_entries.size() >= kMaxEntries)
        m_entries.clear();
    // Marked before the read starts, so a second request for the same id returns early.
    m_entries.insert(id, Entry{State::pending, {}});
    m_runner->start(this, [this, id, path = std::move(path)]() {
        const std::optional<QDateTime> date = readModified(path);
        return TaskRunner::Apply([this, id, date] {
            // Stored before the signal, so a slot that calls date() finds the new value. If the
            // cache was cleared meanwhile, this adds the entry afresh.
            m_entries.insert(id, date ? Entry{State::known, *date} : Entry{State::failed, {}});
            emit dateRead(id);
        });
    });
}

QString ModifiedDateCache::format(const QDateTime& date)
{
    return DateFormatter::mediumDateShortTime(date);
}

} // namespace vostrand
