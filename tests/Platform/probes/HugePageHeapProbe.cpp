// Restarts itself as the app's launcher does, then says what the restarted process was given: how often it started
// (one line each), its environment, whether a large block from the allocator may use huge pages, and whether a 4 MiB
// block allocated after a larger one was freed has a mapping of its own (with "mapped", after the heap's knobs kept
// large blocks mapped). With "started": the same after leaveHugePagesAfterStart(), and whether the process may still
// use huge pages at all. With "roomy": how much room the heaps of two threads were given, the first made while a
// HeapKnobs::RoomyThreadHeaps lived, the second after it. With "name": the process's name and command line as the
// kernel shows them to other programs, the name of a thread made after the restart, and the restart's variables
// left in its environment.
#include "Platform/HeapKnobs.h"
#include "Platform/HugePageHeap.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <malloc.h>
#include <unistd.h>

extern char** environ;

namespace {

// The THPeligible line of the mapping that holds `address`.
int hugePageEligible(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2) // a mapping's first line
            inside = from <= at && at < to;
        else if (inside && line.rfind("THPeligible:", 0) == 0)
            return std::atoi(line.c_str() + std::strlen("THPeligible:"));
    }
    return -1;
}

// The THP_enabled line of this process's status: 0 once it was turned off for the whole process.
int hugePagesEnabled()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("THP_enabled:", 0) == 0)
            return std::atoi(line.c_str() + std::strlen("THP_enabled:"));
    }
    return -1;
}

// The size of the mapping that holds `address`: for a block of a thread's heap, the part of the heap made usable.
std::size_t mappingSize(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && from <= at && at < to)
            return to - from;
    }
    return 0;
}

// A thread that takes a small block as it starts and notes its heap's room, then lives until released (so that a
// thread made after it cannot take over its heap).
class HeapTaker {
public:
    HeapTaker()
        : m_thread([this] {
            void* block = std::malloc(64);
            std::unique_lock lock(m_mutex);
            m_room = mappingSize(block);
            m_measured = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            std::free(block);
        })
    {
    }
    ~HeapTaker()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    std::size_t room()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_measured; });
        return m_room;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_measured = false;
    bool m_released = false;
    std::size_t m_room = 0;
    std::thread m_thread;
};

// The whole of a file of /proc, which reports no size.
std::string procFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The process's name, that of a thread made now, and one line per argument (each ended by a zero byte in the file,
// so an empty one shows too).
void printNameAndCommandLine()
{
    std::printf("comm=%s", procFile("/proc/self/comm").c_str());
    std::string thread;
    std::thread([&thread] { thread = procFile("/proc/thread-self/comm"); }).join();
    std::printf("thread comm=%s", thread.c_str());
    const std::string cmdline = procFile("/proc/self/cmdline");
    for (std::size_t from = 0; from < cmdline.size();) {
        const std::size_t end = cmdline.find('\0', from);
        std::printf("arg [%s]\n", cmdline.substr(from, end - from).c_str());
        from = end == std::string::npos ? cmdline.size() : end + 1;
    }
    for (char** variable = environ; *variable; ++variable) {
        if (std::strncmp(*variable, "VOSTRAND_", 9) == 0)
            std::printf("env %s\n", *variable);
    }
}

void printRoomOfThreadHeaps()
{
    std::size_t during = 0;
    std::unique_ptr<HeapTaker> first;
    {
        const platform::HeapKnobs::RoomyThreadHeaps roomy;
        first = std::make_unique<HeapTaker>();
        during = first->room();
    }
    HeapTaker second;
    std::printf("heap room during=%zu after=%zu\n", during, second.room());
}

} // namespace

int main(int argc, char** argv)
{
    std::printf("started\n");
    std::fflush(stdout);
    platform::restartWithHugePageHeap(argv);
    if (argc > 1 && std::strcmp(argv[1], "mapped") == 0)
        platform::HeapKnobs::ofThisProcess().keepLargeBlocksMapped();
    if (argc > 1 && std::strcmp(argv[1], "started") == 0)
        platform::leaveHugePagesAfterStart();
    if (argc > 1 && std::strcmp(argv[1], "name") == 0) {
        printNameAndCommandLine();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "roomy") == 0) {
        printRoomOfThreadHeaps();
        return 0;
    }
    for (char** variable = environ; *variable; ++variable)
        std::printf("env %s\n", *variable);
    void* block = std::malloc(16 << 20);
    std::memset(block, 1, 16 << 20);
    std::printf("huge pages=%d\n", hugePageEligible(block));
    std::printf("THP_enabled=%d\n", hugePagesEnabled());
    std::free(block); // a mapped block freed: the C library may raise its threshold to its size
    const std::size_t mappedBefore = ::mallinfo2().hblks;
    // Larger than the slack a heap in huge pages keeps at its top, which serves smaller blocks either way.
    void* smaller = std::malloc(4 << 20);
    std::printf("4 MiB block mapped=%d\n", ::mallinfo2().hblks > mappedBefore ? 1 : 0);
    static void* volatile escaped; // else the compiler may leave the unused block out
    escaped = smaller;
    std::free(escaped);
    return 0;
}
