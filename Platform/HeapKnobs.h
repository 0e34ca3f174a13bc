#pragma once

#include "Platform/HeapTunables.h"

#include <array>
#include <functional>
#include <mutex>
#include <optional>

namespace platform {

// The one owner of the C library allocator's process-wide knobs (mallopt): nothing else in the program sets them.
//
// Which knob is set when. At launch, before the window's work begins (the window module's entry, a bench's main),
// the mmap threshold is fixed at 128 KiB, the library's starting value (keepLargeBlocksMapped()); the launcher has
// by then restarted the process with its heap in transparent huge pages (HugePageHeap.h), which is a tunable, not a
// knob. While the QML engine makes its loader's thread, the top pad is 4 MiB, and back to what it was once the
// thread has its heap (RoomyThreadHeaps). At the window's first frame no knob changes: the process leaves huge pages
// (leaveHugePagesAfterStart(), a switch of the kernel's). While a parallel scan runs, from the first of scans side by
// side to the last, the mmap threshold is 32 MiB and the trim threshold 128 KiB (ParallelScan); after it both are
// what they were before it: in the window the launch's threshold and the library's own trim threshold. A parallel
// scan also hands its workers' freed heap back once, between its walk and its layout (malloc_trim), which sets
// nothing.
//
// The library has no getter for these knobs, so what a knob was is what this owner last set, and where it set
// nothing yet, the library's starting value (a knob once set keeps no dynamic adjustment, and that is not restored).
// A knob the user's tunables chose (HeapTunables: GLIBC_TUNABLES, MALLOC_MMAP_THRESHOLD_ and the like) is never set:
// not at launch, not for a scan, not after it.
//
// One owner per process, ofThisProcess(): the window's module holds a copy of this library apart from the launcher's,
// so the launcher sets no knob and leaves them all to the module (or, for the headless report, to its own scan).
// Threads: any; each change is made under one lock.
class HeapKnobs {
public:
    enum class Knob { MmapThreshold, TrimThreshold, TopPad };
    // Sets the library's parameter `param` (M_MMAP_THRESHOLD, ...) to `value`, returning 1 on success: ::mallopt.
    using Setter = std::function<int(int param, int value)>;

    // The library's starting values, where a knob goes back to when this owner set nothing before.
    static constexpr int kLibraryMmapThreshold = 128 << 10;
    static constexpr int kLibraryTrimThreshold = 128 << 10;
    static constexpr int kLibraryTopPad = 128 << 10;

    static constexpr int kScanMmapThreshold = 32 << 20;
    static constexpr int kScanTrimThreshold = 128 << 10;
    static constexpr int kRoomyTopPad = 4 << 20;

    // The process's knobs: ::mallopt, under the tunables of the environment as first asked.
    static HeapKnobs& ofThisProcess();

    HeapKnobs(HeapTunables users, Setter setter);
    HeapKnobs(const HeapKnobs&) = delete;
    HeapKnobs& operator=(const HeapKnobs&) = delete;

    // The library serves a block of 128 KiB or more with a mapping of its own, given back when it is freed, but raises
    // that threshold to the largest such block freed so far (up to 32 MiB): from then on the window's large
    // short-lived buffers (a duplicate search's 1 MiB read buffers, a model's arrays) come from the heap and stay
    // resident once freed, 10-15 MB of a million-entry window after a duplicate search. This keeps the threshold
    // where it starts.
    void keepLargeBlocksMapped();

    // What this owner last set `knob` to; nullopt while it set nothing (the library's own value or the user's).
    std::optional<int> value(Knob knob) const;

    // The library gives each new thread a heap of its own, started with 128 KiB of room and grown from then on a page
    // at a time, a system call per 4 KiB. The QML loader's thread takes about 4 MiB while the window's types load:
    // some 850 calls, 10-15 ms of the time the window waits for it. While one of these lives, a thread that takes its
    // first heap memory starts with room for 4 MiB instead. Keep it to the making of such a thread, so that the
    // threads made later (a scan's, a pool's) keep small heaps.
    class RoomyThreadHeaps {
    public:
        explicit RoomyThreadHeaps(HeapKnobs& knobs = ofThisProcess());
        ~RoomyThreadHeaps();
        RoomyThreadHeaps(const RoomyThreadHeaps&) = delete;
        RoomyThreadHeaps& operator=(const RoomyThreadHeaps&) = delete;

    private:
        HeapKnobs& m_knobs;
    };

    // A parallel scan's workers build vectors on threads of their own and free them once grafted. Left to itself,
    // the library raises its trim threshold after such frees and keeps every worker's heap resident (a quarter more
    // peak memory). While one of these lives, fixed thresholds hand freed heap memory back at once, while vectors up
    // to 32 MiB still come from the heaps rather than from fresh mappings (each unmapping interrupts every processor
    // the scan runs on). Scans side by side share one setting; the last to end puts back what was before the first.
    class ParallelScan {
    public:
        explicit ParallelScan(HeapKnobs& knobs = ofThisProcess());
        ~ParallelScan();
        ParallelScan(const ParallelScan&) = delete;
        ParallelScan& operator=(const ParallelScan&) = delete;

    private:
        HeapKnobs& m_knobs;
    };

private:
    struct State {
        std::optional<int> set;    // what this owner last set
        int holders = 0;           // scopes that hold the knob at a value of theirs
        std::optional<int> before; // what it was when the first of them began
        bool held = false;         // whether the holders' value took
    };

    void hold(Knob knob, int value);
    void release(Knob knob);
    // Sets `knob` now, or, while it is held, once the holders let go. The lock is held.
    void setBase(Knob knob, int value);
    bool apply(Knob knob, int value);
    State& state(Knob knob) { return m_states[static_cast<std::size_t>(knob)]; }

    const HeapTunables m_users;
    const Setter m_setter;
    mutable std::mutex m_mutex;
    std::array<State, 3> m_states;
};

} // namespace platform
