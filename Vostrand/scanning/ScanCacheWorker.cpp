/*
 * Runs the cache's jobs on one thread and lets the quit give up saves that have not begun to
 * replace their entry. A save goes through beginSave, postSave, commit and landed, and its atomic
 * state settles the race between commit and the quit's abandon. abandonSavesUnderWay then tries to
 * remove the older entries those saves were to replace.
 */
#include "Vostrand/scanning/ScanCacheWorker.h"

#include "Platform/SignalStack.h"

#include <QScopeGuard>

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace vostrand {

ScanCacheWorker::Save::Save(ScanCacheFolder folder, std::string key)
    : m_folder(std::move(folder))
    , m_key(std::move(key))
{
}

std::optional<ScanCacheFolder::Temporary> ScanCacheWorker::Save::makeTemporary(const std::string& target)
{
    // Made under the lock the quit takes to remove them: a temporary made outside it would be left to this thread's
    // cleanup, which may come after the process has ended.
    const std::lock_guard held(m_mutex);
    if (abandoned())
        return std::nullopt;
    auto temporary = ScanCacheFolder::Temporary::create(target);
    if (temporary)
        m_temporaries.push_back(temporary->path());
    return temporary;
}

// Both commit and abandon start from queued, so one of them wins: after true here, abandon leaves
// the temporaries for the renames.
bool ScanCacheWorker::Save::commit()
{
    int expected = queued;
    return m_state.compare_exchange_strong(expected, committing);
}

bool ScanCacheWorker::Save::abandon()
{
    int expected = queued;
    if (!m_state.compare_exchange_strong(expected, abandonedState))
        return false;
    // The state is set before the mutex is taken: a later makeTemporary gives nothing, an earlier
    // one has recorded its path.
    const std::lock_guard held(m_mutex);
    for (const std::string& temporary : m_temporaries)
        ::unlink(temporary.c_str());
    return true;
}

ScanCacheWorker& ScanCacheWorker::shared()
{
    static ScanCacheWorker* const instance = new ScanCacheWorker;
    return *instance;
}

void ScanCacheWorker::post(std::function<void(bool givenUp)> job)
{
    const std::uint64_t number = ++m_queued;
    m_thread.post([this, number, job = std::move(job)] {
        platform::SignalStack::forThisThread();
        // Compared when the job starts: with the mark at 3, a waiting job 3 is given up and a
        // later job 4 runs.
        job(number <= m_abandonedThrough.load());
    });
}

std::shared_ptr<ScanCacheWorker::Save> ScanCacheWorker::beginSave(const ScanCacheFolder& folder,
                                                                    const std::string& key)
{
    auto save = std::make_shared<Save>(folder, key);
    const std::lock_guard held(m_lock);
    // Read under the same lock as the push, so a save landing meanwhile is either seen here or
    // finds this one listed.
    save->m_replaces = ScanCacheFolder::Identity::of(folder.sidecarPath(key));
    m_saves.push_back(save);
    return save;
}

void ScanCacheWorker::postSave(std::shared_ptr<Save> save, std::function<void(bool givenUp)> job,
                               std::function<void()> answer)
{
    post([this, save = std::move(save), job = std::move(job), answer = std::move(answer)](bool givenUp) {
        // Runs even if the job throws; the save leaves the list before its answer, so whoever
        // waits for that no longer finds it counted.
        const auto done = qScopeGuard([&] {
            {
                const std::lock_guard held(m_lock);
                std::erase(m_saves, save);
            }
            answer();
        });
        // A save begun but not yet posted at the quit gets a number past the mark; its own state
        // still stops it.
        job(givenUp || save->abandoned());
    });
}

void ScanCacheWorker::landed(const Save& save)
{
    const std::string sidecar = save.folder().sidecarPath(save.key());
    const ScanCacheFolder::Identity placed = ScanCacheFolder::Identity::of(sidecar);
    const std::lock_guard held(m_lock);
    for (const auto& later : m_saves) {
        // Without the new identity, retireEntry would take the entry just landed for a newer one
        // and keep it.
        if (later.get() != &save && later->folder().sidecarPath(later->key()) == sidecar)
            later->m_replaces = placed;
    }
}

int ScanCacheWorker::savesUnderWay() const
{
    const std::lock_guard held(m_lock);
    return static_cast<int>(
        std::count_if(m_saves.begin(), m_saves.end(), [](const auto& save) { return !save->abandoned(); }));
}

ScanCacheWorker::Abandonment ScanCacheWorker::abandonSavesUnderWay(const WaitFor& waitFor)
{
    m_abandonedThrough = m_queued.load();
    std::vector<std::shared_ptr<Save>> abandoned;
    {
        const std::lock_guard held(m_lock);
        for (const auto& save : m_saves) {
            if (save->abandon())
                abandoned.push_back(save);
        }
    }
    Abandonment outcome;
    outcome.saves = static_cast<int>(abandoned.size());
    // Retries the saves still left: of 3, one removed and one kept leave 1, so it returns false
    // and folderHeld is 1 unless a retry settles it.
    const auto retireWhatCan = [&] {
        std::erase_if(abandoned, [&](const std::shared_ptr<Save>& save) {
            // Asked under the folder's lock: an earlier save of this process that lands meanwhile updates it first.
            const auto replaces = [this, &save] {
                const std::lock_guard held(m_lock);
                return save->m_replaces;
            };
            switch (save->folder().retireEntry(save->key(), replaces)) {
            case ScanCacheFolder::Retirement::removed:
                ++outcome.olderRemoved;
                return true;
            case ScanCacheFolder::Retirement::newerKept:
                ++outcome.newerKept;
                return true;
            case ScanCacheFolder::Retirement::lockHeld:
                return false;
            }
            return false;
        });
        return abandoned.empty();
    };
    if (!retireWhatCan() && waitFor)
        waitFor(retireWhatCan);
    outcome.folderHeld = static_cast<int>(abandoned.size());
    return outcome;
}

} // namespace vostrand
