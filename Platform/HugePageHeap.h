#pragma once

namespace platform {

// Where the system gives transparent huge pages only to memory that asks for them ("madvise", the common default),
// the C library's allocator asks only when GLIBC_TUNABLES tells it to, and reads that once, as the process starts.
// Without them a start-up faults its heap in 4 KiB at a time, a trap each: under virtualisation about 50 ms of a
// window's first 0.4 s, much of it on the QML loader's thread while the window waits for it. This starts the
// program once more with glibc.malloc.hugetlb=1 added to the tunables it was given, and in the restarted process
// puts the variable back as the user set it, so that the programs it starts inherit nothing of it, and gives the
// process back the name it had (its command line stays the user's). Does nothing (returns at once) where huge pages
// are always or never used, when the tunables already choose, and in the restarted process; returns too when the
// restart fails, the program then running as before. Call it first in main(), before any thread exists.
void restartWithHugePageHeap(char** argv);

// Once the window has drawn its first frame the heap's huge pages cost more than they save: where the system makes a
// fault in memory that asked for them compact memory first (defrag "madvise", the common default), single page
// faults of the GUI thread's heap took 10-264 ms during a scan. The C library advises every new stretch of its heaps
// and every large block it maps as they come, and advice given to a mapping is the only per-mapping switch, so this
// turns transparent huge pages off for the whole process from then on: the large arrays that ask for them fault in
// 4 KiB pages too (they are mapped ahead on the threads that fill them). Does nothing where huge pages are always or
// never used, nor where the user's tunables keep the heap out of them.
void leaveHugePagesAfterStart();

// Whether the system's transparent huge pages go only to memory that asks for them: where the restart does anything.
bool hugePagesOnlyWhenAsked();

} // namespace platform
