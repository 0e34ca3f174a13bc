#pragma once

#include "Platform/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vostrand {

// The scan cache's folder on disk: the names of its files, its locks, the temporaries a save writes through, and
// what removes files nobody needs any more. It knows nothing of who writes (the cache's worker, the store).
//
// File protocol:
// - An entry is "<key>.cache" (the tree file) and "<key>.meta.json" (its summary), the key being the 16 lower-case
//   hexadecimal digits of ScanCache::cacheKey. Folders are 0700, files 0600.
// - A file is replaced through a temporary sibling, "<file>.tmp-XXXXXX" (made with O_EXCL, the six characters
//   letters or digits), and a rename: a reader sees the old file or the new one, never a half-written one.
// - The folder's lock (flock on the folder): exclusive while a save renames an entry's two files into place, shared
//   while a load reads them and while eviction looks for leftovers. A pair is thus never mixed from two saves, whether
//   they come from two threads of this process or from two instances, and no rename runs beside a sweep.
// - A temporary's lock (flock on the file itself): its save holds it from the moment the file exists until it is
//   renamed into place or removed. The kernel drops it with the process, so the lock alone tells a dead save's
//   leftover: a temporary nobody holds is removed by the next save, load or eviction of the folder, and one that is
//   held stays however old it is (a stopped process, a laptop asleep). No process id or age is trusted, so this holds
//   across instances, PID namespaces and clock changes. Only names of the form above are temporaries: any other
//   name holding ".tmp-" is someone else's file.
// - Eviction removes every other file (hidden names excepted) last modified more than 30 days ago.
//
// Threads: any thread; a folder is a path, and everything shared goes through the file system and its locks.
class ScanCacheFolder {
public:
    static constexpr std::int64_t kEvictionAgeSeconds = 30LL * 24 * 3600;

    // `path` empty: no folder; nothing is read or written.
    explicit ScanCacheFolder(std::string path);

    // $XDG_DATA_HOME/Vostrand/scans, else ~/.local/share/Vostrand/scans; empty without a home folder.
    static std::string defaultPath();

    const std::string& path() const { return m_path; }
    // Whether the folder is set and exists, created (0700) with any missing parents as needed.
    bool ready() const;

    std::string treeFilePath(const std::string& key) const;
    std::string sidecarPath(const std::string& key) const;
    // Whether `name` is one this folder's temporaries are given (above).
    static bool isTemporaryName(std::string_view name);

    // Which file a name held at one moment: a save's rename always brings a new inode, so another entry has another
    // identity, whatever its dates say.
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t modifiedNs = 0;
        off_t size = 0;

        static Identity of(const std::string& path);
        bool operator==(const Identity&) const = default;
    };

    // The folder's advisory lock, held while the object lives. Without the lock (a folder that cannot be locked)
    // work goes on.
    class Lock {
    public:
        enum class Kind { shared, exclusive };
        // Waits for the lock.
        Lock(const ScanCacheFolder& folder, Kind kind);
        // Waits only while `giveUp` does not hold (another instance may hold it for a whole load).
        Lock(const ScanCacheFolder& folder, Kind kind, const std::function<bool()>& giveUp);
        // Tries once, without waiting.
        static Lock tryExclusive(const ScanCacheFolder& folder);
        ~Lock();
        Lock(Lock&& other) noexcept;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;

        // Held, or there is no folder to lock (nothing to guard in it then).
        bool held() const { return m_fd < 0 || m_locked; }
        bool gaveUp() const { return m_gaveUp; }

    private:
        explicit Lock(const ScanCacheFolder& folder);

        int m_fd;
        bool m_locked = false;
        bool m_gaveUp = false;
    };

    // A new file beside its target, held locked (above) from the moment it exists until it is put in place or
    // removed. Two saves at once (a synchronous one during a background one, or a second instance) each write their
    // own. Destruction removes a file not put in place, and only then drops the lock.
    class Temporary {
    public:
        // None when the file cannot be made.
        static std::optional<Temporary> create(const std::string& target);
        Temporary(Temporary&& other) noexcept;
        Temporary& operator=(Temporary&&) = delete;
        ~Temporary();

        const std::string& path() const { return m_path; }
        // Fills the file through `write`, synced.
        bool write(const std::function<bool(int fd)>& write) const;
        // Puts the file in place of `target` with a rename: readers see the old file or the new one, never a part,
        // and the old file is never deleted first. On failure the file goes with the object.
        bool putInPlace(const std::string& target);

    private:
        Temporary() = default;

        int m_fd = -1;
        std::string m_path;
    };

    // Removes the temporaries that no save holds. Under the folder's lock (either kind).
    void sweepUnheldTemporaries() const;

    // Takes the folder's lock (shared), removes the temporaries no save holds, and every other file but hidden ones
    // last modified more than 30 days before `now`.
    void evictStaleEntries(platform::Clock::TimePoint now) const;

    enum class Retirement {
        removed,   // the entry is gone (or there was none)
        newerKept, // another entry has taken the place of the one named: it stays
        lockHeld,  // the folder's lock was not had: nothing was done
    };
    // Tries the folder's exclusive lock once; under it no save commits, so the entry looked at is the one removed:
    // `key`'s entry, unless its summary is no longer `replaces`. `replaces` is asked under the lock.
    Retirement retireEntry(const std::string& key, const std::function<Identity()>& replaces) const;

private:
    std::string m_path;
};

} // namespace vostrand
