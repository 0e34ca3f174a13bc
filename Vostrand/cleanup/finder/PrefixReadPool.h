#pragma once

#include "Vostrand/cleanup/finder/ContentReader.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vostrand {

// What the prefix stage learnt of one candidate.
struct PrefixResult {
    enum class State : std::uint8_t {
        skipped, // not opened, not a regular file of its recorded size, or not read whole
        read,    // `digest` holds the prefix digest
        alias,   // another name of a file already claimed by the candidate at `claimant`; not read again
    };
    State state = State::skipped;
    FileIdentity identity;
    FileStamp stamp;
    Digest digest {};
    std::size_t claimant = 0;
};

// Called with the identity of a file just opened: the index of the candidate that claimed it first, or nothing
// when this one is the first (and is then read).
using ClaimFile = std::function<std::optional<std::size_t>(FileIdentity)>;

// Reads the prefix of one candidate (opening it with the reader's rules).
PrefixResult readPrefix(ContentReader& reader, int rootFd, const FileNode& node, std::size_t bytes,
                        const ClaimFile& claim = {});

// Reads the prefixes of a list of candidates on a few threads, each with its own reader (one 1 MiB buffer), so that
// as many reads are in flight as there are threads. Results are taken in list order with take(), which waits for
// the one asked for. Each file (device, inode) is read once: a later name of a claimed file becomes an alias.
//
// Threads: take() and the destructor from the owning thread only. Once `stopped` answers true the threads open no
// further file; the destructor stops them and waits.
class PrefixReadPool {
public:
    // Reads the first `bytes` of each candidate.
    PrefixReadPool(const std::vector<const FileNode*>& candidates, int rootFd, int threads, std::size_t bytes,
                   std::function<bool()> stopped);
    ~PrefixReadPool();
    PrefixReadPool(const PrefixReadPool&) = delete;
    PrefixReadPool& operator=(const PrefixReadPool&) = delete;

    // The result of candidate `index`; skipped when the pool stopped before reading it.
    PrefixResult take(std::size_t index);

private:
    void work();
    void wake();

    const std::vector<const FileNode*>& m_candidates;
    const int m_rootFd;
    const std::size_t m_bytes;
    const std::function<bool()> m_stopped;
    std::atomic<std::size_t> m_next {0};
    std::atomic<bool> m_quit {false};

    // A result is written before its done flag is raised; take() reads it without a lock once the flag is up and
    // sleeps only when it must, and a worker wakes it only for the index it waits for (wake-ups are costly).
    std::vector<PrefixResult> m_results;
    std::unique_ptr<std::atomic<bool>[]> m_done;
    std::atomic<std::size_t> m_waitingFor {SIZE_MAX};
    std::atomic<std::size_t> m_workersLeft {0};
    std::mutex m_wakeMutex;
    std::condition_variable m_ready;

    std::mutex m_claimMutex;
    std::map<FileIdentity, std::size_t> m_claims;

    std::vector<std::jthread> m_threads;
};

} // namespace vostrand
