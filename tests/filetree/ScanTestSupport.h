#pragma once

#include "Vostrand/filetree/ScanService.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <vector>

namespace scantest {

// "prefix" followed by n. (Built with append: GCC 12 warns falsely on literal + std::string.)
inline std::string numbered(const char* prefix, int n)
{
    std::string s(prefix);
    s.append(std::to_string(n));
    return s;
}

// How many file descriptors this process holds open now.
inline std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Reads a stream to its end (bounded, so a broken contract fails instead of hanging).
inline std::vector<vostrand::ScanUpdate> collect(vostrand::ScanStream& stream)
{
    std::vector<vostrand::ScanUpdate> updates;
    while (updates.size() < 100000) {
        auto next = stream.next(std::chrono::seconds(30));
        if (!next)
            break;
        updates.push_back(std::move(*next));
    }
    return updates;
}

inline std::vector<vostrand::ScanUpdate> scanAll(const std::string& path, vostrand::ScanEntryRules::Options options = {},
                                                 const platform::Clock& clock = platform::Clock::system())
{
    vostrand::ScanService service(clock);
    vostrand::ScanStream stream = service.scan(path, options);
    return collect(stream);
}

// The finished tree of a successful scan (fails the test otherwise), with the final progress.
struct Scanned {
    vostrand::FileTreePtr tree;
    vostrand::ScanProgress progress;
};

inline Scanned scanTree(const std::string& path, vostrand::ScanEntryRules::Options options = {},
                        const platform::Clock& clock = platform::Clock::system())
{
    auto updates = scanAll(path, options, clock);
    Scanned result;
    if (updates.size() < 2) {
        ADD_FAILURE() << "scan of " << path << " ended with " << updates.size() << " elements";
        return result;
    }
    const auto* done = std::get_if<vostrand::ScanCompleted>(&updates.back());
    const auto* last = std::get_if<vostrand::ScanProgress>(&updates[updates.size() - 2]);
    if (!done || !last) {
        if (const auto* error = std::get_if<vostrand::ScanError>(&updates.back()))
            ADD_FAILURE() << "scan failed: " << error->message;
        else
            ADD_FAILURE() << "scan of " << path << " did not complete";
        return result;
    }
    result.tree = done->tree;
    result.progress = *last;
    return result;
}

inline std::uint64_t entrySize(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint64_t>(st.st_size);
}

// The child with this name, or nullptr.
inline const vostrand::FileNode* child(const vostrand::FileNode& node, std::string_view name)
{
    for (const vostrand::FileNode& c : node.children()) {
        if (c.name() == name)
            return &c;
    }
    return nullptr;
}

// One line per node, indented, with kind, size and counts: a whole tree in one comparable string.
inline std::string describe(const vostrand::FileNode& node, int indent = 0)
{
    std::string out(static_cast<std::size_t>(indent) * 2, ' ');
    out.append(node.name());
    out.append(node.isDirectory() ? "/ " : " ");
    for (std::int64_t value : {static_cast<std::int64_t>(node.size()), node.fileCount(), node.directoryCount()}) {
        out.append(std::to_string(value));
        out.push_back(' ');
    }
    out.push_back('\n');
    for (const vostrand::FileNode& c : node.children())
        out += describe(c, indent + 1);
    return out;
}

// A tree with a bit of everything below its top level: nesting, equal sizes, a package, hard and symbolic links,
// hidden items, a protected folder, names that are not UTF-8, and enough folders to spread over workers.
inline void buildMixedTree(testsupport::TempTree& t)
{
    t.sparseFile("big.bin", 5'000'000)
        .file("docs/a.txt", std::string(300, 'a'))
        .file("docs/b.txt", std::string(100, 'b'))
        .file("docs/c.txt", std::string(100, 'c'))
        .dir("docs/empty")
        .hardlink("docs/hard.txt", "docs/a.txt")
        .file("docs/.dotfile", "dot")
        .symlink("link-to-big", "big.bin")
        .symlink("dangling", "nowhere/at/all")
        .file("n\xff\xfe-bytes", "raw")
        .file(".hidden/inside", "hidden")
        .file("deep/l1/Tool.app/Contents/bin", std::string(1000, 'x'))
        .file("deep/l1/Tool.app/Contents/.h", "h")
        .file("stuff/Library/Mail/inbox", "mail")
        .file("stuff/Library/Other/x", "1");
    std::string level = "deep";
    for (int depth = 0; depth < 6; ++depth) {
        level += numbered("/l", depth + 1);
        for (int i = 0; i < 4; ++i)
            t.file(level + numbered("/same", i), "12345");
        t.dir(level + "/empty");
    }
    for (int w = 0; w < 12; ++w) {
        const std::string folder = numbered("wide", w);
        for (int i = 0; i < 5; ++i)
            t.file(folder + numbered("/f", i), std::string(10, 'w'));
        t.file(folder + "/sub/x", std::string(static_cast<std::size_t>(w % 3), 's'));
        t.file(folder + "/sub/deeper/y", "yy");
    }
    for (int i = 0; i < 6; ++i)
        t.file(numbered("top-same", i), "abcdef");
}

// Where a tree of thousands of folders is cheap to remove: a memory file system when the machine has one (removing
// a folder costs milliseconds on a disk mounted with discard).
inline std::string manyFoldersBase()
{
    struct stat st {};
    return ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

// A chain of `levels` nested folders "d", built and removed through descriptors (its paths exceed PATH_MAX).
class DeepChain {
public:
    DeepChain(const std::string& base, int levels)
        : m_base(base)
        , m_levels(levels)
    {
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~DeepChain()
    {
        // Down to the deepest folder, then up through ".." removing one level at a time: every call takes one name,
        // so neither PATH_MAX nor the depth makes it slow.
        int fd = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < m_levels && fd >= 0; ++i) {
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (next < 0)
                break;
            ::close(fd);
            fd = next;
        }
        for (int i = 0; i < m_levels && fd >= 0; ++i) {
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = parent;
            if (fd < 0 || ::unlinkat(fd, "d", AT_REMOVEDIR) != 0)
                break;
        }
        if (fd >= 0)
            ::close(fd);
    }

private:
    std::string m_base;
    int m_levels;
};

// Holds every walk at its first folder until the walk is cancelled (bounded, so a scan that is never cancelled
// completes late instead of hanging, and the test fails on its outcome).
struct CancelGate {
    std::atomic<int> held{0};
    std::mutex lock;
    std::map<std::thread::id, int> enteredAfterCancel; // by worker thread

    std::function<void(std::string_view, const std::function<bool()>&)> hook()
    {
        return [this](std::string_view, const std::function<bool()>& isCancelled) {
            if (isCancelled()) {
                const std::lock_guard guard(lock);
                ++enteredAfterCancel[std::this_thread::get_id()];
            }
            ++held;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!isCancelled() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        };
    }
    // Until some walk is held (bounded like the hook).
    bool waitUntilHeld() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (held.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return held.load() > 0;
    }
};

} // namespace scantest
