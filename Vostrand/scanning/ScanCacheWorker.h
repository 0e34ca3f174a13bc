#pragma once

#include "Vostrand/scanning/ScanCacheFolder.h"

#include "Platform/JobThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vostrand {

// The one background thread of every scan cache in the process, and the quit's protocol with the saves queued on
// it. It runs the jobs it is given one at a time, in the order given, so saves of a root land in the order they
// were asked for and a load sees every save queued before it. It knows nothing of what a job does, beyond the saves
// it is told of (beginSave) and the folder they write to.
//
// The quit (Vostrand/shell/AppQuit.h) waits for the saves under way, or gives up what has not begun to land: a save
// that has not begun to put its files in place is abandoned, the temporaries it made are removed at once, and it
// makes no other (a temporary is made and made known under one lock, so none exists that the quit does not know of);
// it stops writing at its next chunk. Jobs not begun are given up. A save already putting its files in place lands
// (a few renames). Then the entry an abandoned save was to replace is removed, so that no launch shows that older
// tree as the last scan.
//
// Threads: any thread may queue, begin saves and abandon them. Never destroyed: a load may still be decoding when the
// process ends (its thread is AtQuit::mayDrop: the quit settles the saves itself).
class ScanCacheWorker {
public:
    // A save given to the worker and not landed yet. Whoever moves it off `queued` first decides: the save
    // (commit) or the quit (abandon).
    class Save {
    public:
        Save(ScanCacheFolder folder, std::string key);

        const ScanCacheFolder& folder() const { return m_folder; }
        const std::string& key() const { return m_key; }
        bool abandoned() const { return m_state.load() == abandonedState; }
        // A temporary beside `target`, known to the quit from the moment it exists; none once the save is abandoned.
        std::optional<ScanCacheFolder::Temporary> makeTemporary(const std::string& target);
        // The save begins to put its files in place, under the folder's exclusive lock; false when the quit
        // abandoned it first.
        bool commit();

    private:
        friend class ScanCacheWorker;
        enum State { queued, committing, abandonedState };
        // Removes the temporaries made so far and stops any other: true when this call abandoned the save.
        bool abandon();

        std::atomic<int> m_state {queued};
        const ScanCacheFolder m_folder;
        const std::string m_key;
        // The summary of the entry this save is to replace: the one there when it was asked for, or the one an
        // earlier save of this process put there since. Under the worker's lock.
        ScanCacheFolder::Identity m_replaces;
        std::mutex m_mutex;
        std::vector<std::string> m_temporaries; // under m_mutex
    };

    static ScanCacheWorker& shared();

    // Queues `job` after every job given before it; `givenUp` is true when the quit gave it up before it began (it
    // then only answers its caller). A job that throws ends nothing: the next one runs.
    void post(std::function<void(bool givenUp)> job);

    // A save of `key`'s entry in `folder`, to be queued with postSave: under way from now (the quit knows of it),
    // and replacing the entry there now.
    std::shared_ptr<Save> beginSave(const ScanCacheFolder& folder, const std::string& key);
    // Queues `job` for `save`; it is given up when the quit abandoned the save first. Once it has run, landed or
    // not, the save is no longer under way, and only then does `answer` tell the caller: whoever waited for the save
    // finds it no longer under way.
    void postSave(std::shared_ptr<Save> save, std::function<void(bool givenUp)> job, std::function<void()> answer);
    // The save has put its files in place (and still holds the folder's lock): saves of that entry queued after it
    // now replace its entry.
    void landed(const Save& save);

    // Saves given and not landed yet (an abandoned one no longer counts).
    int savesUnderWay() const;

    struct Abandonment {
        int saves = 0;        // given up
        int olderRemoved = 0; // the entry the save was to replace is gone (or there was none)
        int newerKept = 0;    // another entry took the place of that one meanwhile: another instance saved it
        int folderHeld = 0;   // the folder's lock was never had: its entry stays as it was
    };
    // Looks again at `retry` until it holds or the wait gives up (the caller's deadline); false when it gave up.
    using WaitFor = std::function<bool(const std::function<bool()>& retry)>;
    // Gives up what has not begun (above). Each folder's lock is tried, and tried again through `waitFor`, never
    // waited for on the calling thread: another instance may hold it for a whole load. An entry another instance
    // saved meanwhile stays.
    Abandonment abandonSavesUnderWay(const WaitFor& waitFor = {});

private:
    ScanCacheWorker() = default;

    platform::JobThread m_thread {"scan cache", platform::JobThread::AtQuit::mayDrop};
    mutable std::mutex m_lock;
    std::vector<std::shared_ptr<Save>> m_saves; // under m_lock
    // Jobs are numbered as they are queued; the quit gives up every one up to `m_abandonedThrough`.
    std::atomic<std::uint64_t> m_queued {0};
    std::atomic<std::uint64_t> m_abandonedThrough {0};
};

} // namespace vostrand
