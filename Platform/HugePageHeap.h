#pragma once

namespace platform {

// Where the system gives transparent huge pages only to memory that asks for them ("madvise", the common default),
// the C library's allocator asks only when GLIBC_TUNABLES tells it to, and reads that once, as the process starts.
// Without them a start-up faults its heap in 4 KiB at a time, a trap each: under virtualisation about 50 ms of a
// window's first 0.4 s, much of it on the QML loader's thread while the window waits for it. This starts the
// program once more with glibc.malloc.hugetlb=1 added to the tunables it was given, and in the restarted process
// puts the variable back as the user set it, so that the programs it starts inherit nothing of it. Does nothing
// (returns at once) where huge pages are always or never used, when the tunables already choose, and in the
// restarted process; returns too when the restart fails, the program then running as before. Call it first in
// main(), before any thread exists.
void restartWithHugePageHeap(char** argv);

// Once the window has drawn its first frame the heap's huge pages cost more than they save: where the system makes a
// fault in memory that asked for them compact memory first (defrag "madvise", the common default), single page
// faults of the GUI thread's heap took 10-264 ms during a scan. The C library advises every new stretch of its heaps
// and every large block it maps as they come, and advice given to a mapping is the only per-mapping switch, so this
// turns transparent huge pages off for the whole process from then on: the large arrays that ask for them fault in
// 4 KiB pages too (they are mapped ahead on the threads that fill them). Does nothing where huge pages are always or
// never used, nor where the user's tunables keep the heap out of them.
void leaveHugePagesAfterStart();

// The C library serves a block of 128 KiB or more with a mapping of its own, given back when it is freed, but raises
// that threshold to the largest such block freed so far (up to 32 MiB): from then on the window's large short-lived
// buffers (a duplicate search's 1 MiB read buffers, a model's arrays) come from the heap and stay resident once
// freed, 10-15 MB of a million-entry window after a duplicate search. This keeps the threshold where it starts.
// Leaves a glibc.malloc.mmap_threshold the user set. Call it in main(), before the window's work begins.
void keepLargeBlocksMapped();

// The C library gives each new thread a heap of its own, started with 128 KiB of room and grown from then on a page at
// a time, a system call per 4 KiB. The QML loader's thread takes about 4 MiB while the window's types load: some 850
// calls, 10-15 ms of the time the window waits for it. While one of these lives, a thread that takes its first heap
// memory starts with room for 4 MiB instead. Keep it to the making of such a thread, so that the threads made later
// (a scan's, a pool's) keep small heaps. Does nothing when the user's GLIBC_TUNABLES choose the padding
// (glibc.malloc.top_pad) themselves.
class RoomyThreadHeaps {
public:
    RoomyThreadHeaps();
    ~RoomyThreadHeaps();
    RoomyThreadHeaps(const RoomyThreadHeaps&) = delete;
    RoomyThreadHeaps& operator=(const RoomyThreadHeaps&) = delete;

private:
    bool m_padded = false;
};

// Whether the system's transparent huge pages go only to memory that asks for them: where the restart does anything.
bool hugePagesOnlyWhenAsked();

} // namespace platform
