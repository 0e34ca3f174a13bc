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

// The C library serves a block of 128 KiB or more with a mapping of its own, given back when it is freed, but raises
// that threshold to the largest such block freed so far (up to 32 MiB): from then on the window's large short-lived
// buffers (a duplicate search's 1 MiB read buffers, a model's arrays) come from the heap and stay resident once
// freed, 10-15 MB of a million-entry window after a duplicate search. This keeps the threshold where it starts.
// Leaves a glibc.malloc.mmap_threshold the user set. Call it in main(), before the window's work begins.
void keepLargeBlocksMapped();

// Whether the system's transparent huge pages go only to memory that asks for them: where the restart does anything.
bool hugePagesOnlyWhenAsked();

} // namespace platform
