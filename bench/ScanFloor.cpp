// The floor any scan engine is measured against: N threads that only list folders (getdents64) and stat each entry
// (one fstatat), handing every folder over as its parent's descriptor and its name. No tree is kept; it prints the
// entry count and the apparent size so a run can be checked against the engines' reports.
//
//   scan_floor FOLDER [--threads N] [--skip-hidden]
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Descriptor {
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same number twice, and the second close could hit an unrelated file
    // that had since been given it. Sharing goes through shared_ptr instead.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A queued folder keeps its parent's descriptor open, since its name means something only relative
// to that descriptor.
struct Task {
    std::shared_ptr<Descriptor> parent; // null: name is the root path
    std::string name;
};

// The record layout getdents64 writes. The name starts at byte 19 while sizeof is padded to 24, so
// records are stepped over by d_reclen, never by sizeof.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

class Floor {
public:
    explicit Floor(bool skipHidden)
        : m_skipHidden(skipHidden)
    {
    }

    // The root is queued before a worker exists: with an empty queue and m_busy at 0, a worker
    // would take the scan for finished and leave. The totals are complete once run returns, as
    // each worker adds its counts before it is joined.
    void run(const std::string& root, int threads)
    {
        m_queue.push_back(Task{nullptr, root});
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([this] { work(); });
        for (auto& w : workers)
            w.join();
    }

    std::uint64_t entries() const { return m_entries.load(); }
    std::uint64_t bytes() const { return m_bytes.load(); }
    std::uint64_t failures() const { return m_failures.load(); }

private:
    void work()
    {
        std::vector<char> buffer(64 * 1024);
        std::uint64_t entries = 0;
        std::uint64_t bytes = 0;
        std::uint64_t failures = 0;
        std::vector<Task> found;
        for (;;) {
            Task task;
            {
                std::unique_lock lock(m_mutex);
                // An empty queue alone does not mean the end, because a busy worker may still add
                // folders. Only empty with nobody busy does.
                m_wake.wait(lock, [this] { return !m_queue.empty() || m_busy == 0; });
                if (m_queue.empty())
                    break;
                // Newest first: depth-first order keeps only the folders on the open paths held open.
                task = std::move(m_queue.back());
                m_queue.pop_back();
                // Counted under the same lock as the pop, so no other worker sees the queue empty
                // while this folder goes unaccounted for.
                ++m_busy;
            }
            // A subfolder swapped for a symlink since its stat fails to open and counts as a
            // failure; the root itself may be a symlink.
            const int fd = task.parent ? ::openat(task.parent->fd, task.name.c_str(),
                                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                       : ::open(task.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The parent is not needed past the open. With three subfolders queued, its descriptor
            // closes when the third has let go here.
            task.parent.reset();
            if (fd < 0)
                ++failures;
            else {
                auto folder = std::make_shared<Descriptor>(fd);
                for (;;) {
                    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
                    if (n <= 0)
                        break;
                    for (long at = 0; at < n;) {
                        const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer.data() + at);
                        // Advanced before the name checks, so that their continue moves on to the
                        // next record.
                        at += d->d_reclen;
                        const char* name = d->d_name;
                        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                            continue;
                        // A hidden folder is never queued, so everything below it is left out too.
                        if (m_skipHidden && name[0] == '.')
                            continue;
                        struct stat st {};
                        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                            ++failures;
                            continue;
                        }
                        // Folders count as entries with their own st_size; the root, never
                        // stat'ed, does not.
                        ++entries;
                        bytes += std::uint64_t(st.st_size);
                        if (S_ISDIR(st.st_mode))
                            found.push_back(Task{folder, name});
                    }
                }
            }
            // Publishing the subfolders and giving up the busy mark happen under one lock. Were
            // the mark dropped first in a separate step, waiting workers could see an empty queue
            // with nobody busy and quit early.
            std::lock_guard lock(m_mutex);
            for (Task& t : found)
                m_queue.push_back(std::move(t));
            --m_busy;
            // A folder without subfolders wakes no one while others are busy; the last busy worker
            // wakes everyone, to take new work or to leave.
            if (!found.empty() || m_busy == 0)
                m_wake.notify_all();
            found.clear();
        }
        // Added once per thread, so the shared counters cost nothing during the scan.
        m_entries += entries;
        m_bytes += bytes;
        m_failures += failures;
    }

    const bool m_skipHidden;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Task> m_queue;
    // Folders taken from the queue whose subfolders are not yet published; guarded by m_mutex,
    // like m_queue.
    int m_busy = 0;
    std::atomic<std::uint64_t> m_entries{0};
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<std::uint64_t> m_failures{0};
};

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    int threads = 1;
    bool skipHidden = false;
    for (int i = 1; i < argc; ++i) {
        // atoi gives 0 for text that is no number, and the floor of 1 keeps run from starting no
        // worker at all.
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--skip-hidden") == 0)
            skipHidden = true;
        else
            root = argv[i];
    }
    if (root.empty()) {
        std::fprintf(stderr, "usage: scan_floor FOLDER [--threads N] [--skip-hidden]\n");
        return 2;
    }
    Floor floor(skipHidden);
    floor.run(root, threads);
    std::printf("%llu entries, %llu bytes, %llu failures\n", static_cast<unsigned long long>(floor.entries()),
                static_cast<unsigned long long>(floor.bytes()), static_cast<unsigned long long>(floor.failures()));
    return 0;
}
