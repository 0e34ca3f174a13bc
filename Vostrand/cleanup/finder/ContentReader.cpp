/*
 * Opens regular files below a folder descriptor and digests or compares their contents block by
 * block. ContentReader::open() resolves the path through openNoLinks, checks the resulting
 * descriptor and hands back a move-only File that owns it. hashPrefix, hashFrom and sameFrom then
 * read through readAt, which uses pread and so does not depend on the descriptor's file position.
 * Those three share m_buffer, so each read overwrites what an earlier one left there. They turn an
 * empty File into an empty result, so a caller may pass on what open() returned without testing
 * it.
 */
#include "Vostrand/cleanup/finder/ContentReader.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vostrand {

namespace {

// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; open() discards such a file
// afterwards, once fstat shows its type.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;

// Cleared once the kernel (or a seccomp filter) has refused openat2, so later opens go straight to the walk.
std::atomic<bool> g_openat2Usable {true};

// Returns a descriptor the caller must close, or -1. One openat2 call resolves the whole path when
// the kernel allows it; otherwise the loop below walks the components. The flag is shared by all
// threads, and relaxed order is enough because a thread that sees the old value merely tries
// openat2 once more.
int openNoLinks(int rootFd, const std::string& path)
{
    if (g_openat2Usable.load(std::memory_order_relaxed)) {
        open_how how {};
        how.flags = kReadFlags;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (;;) {
            const long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
            if (fd >= 0)
                return static_cast<int>(fd);
            if (errno == EINTR)
                continue;
            // Other errors, such as a missing file or a link in the path, are the answer for this
            // path, and walking it would not change them.
            if (errno != ENOSYS && errno != EPERM && errno != E2BIG)
                return -1;
            if (errno == EPERM) {
                // EPERM may also be a genuine refusal of this one file; only a filter refuses every call.
                const long probe = ::syscall(SYS_openat2, rootFd, ".", &how, sizeof how);
                // If "." opens, openat2 itself works and the refusal belongs to this path, so the
                // flag stays set for later opens.
                if (probe >= 0) {
                    ::close(static_cast<int>(probe));
                    return -1;
                }
            }
            g_openat2Usable.store(false, std::memory_order_relaxed);
            break;
        }
    }
    // The same rule one component at a time: every folder O_NOFOLLOW | O_DIRECTORY, the file O_NOFOLLOW.
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    std::size_t start = 0;
    while (dir >= 0) {
        const std::size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty component comes from a leading, doubled or trailing slash, as in "a//b".
        // Refusing ".." keeps the walk below rootFd, as RESOLVE_BENEATH does above.
        if (name.empty() || name == "." || name == "..") {
            ::close(dir);
            return -1;
        }
        const bool last = slash == std::string::npos;
        const int next = ::openat(dir, name.c_str(),
                                  last ? kReadFlags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        if (last)
            return next;
        // A failed step leaves dir at -1, which ends the loop and returns -1.
        dir = next;
        start = slash + 1;
    }
    return -1;
}

} // namespace

ContentReader::File::~File()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
ContentReader::File::File(File&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_identity(other.m_identity)
    , m_stamp(other.m_stamp)
{
}

ContentReader::File& ContentReader::File::operator=(File&& other) noexcept
{
    // Without this test, self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_identity = other.m_identity;
        m_stamp = other.m_stamp;
    }
    return *this;
}

ContentReader::ContentReader()
    : m_buffer(new char[kBlockBytes])
{
}

ContentReader::~ContentReader() = default;

bool ContentReader::isPseudoFileSystem(int fd, std::uint64_t device)
{
    if (auto it = m_pseudoByDevice.find(device); it != m_pseudoByDevice.end())
        return it->second;
    struct statfs fs {};
    bool pseudo = true; // a file system that will not say what it is is not read
    if (::fstatfs(fd, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case EFIVARFS_MAGIC:
        case PSTOREFS_MAGIC:
        case DEVPTS_SUPER_MAGIC:
            pseudo = true;
            break;
        default:
            pseudo = false;
        }
    }
    // A failed fstatfs is remembered as well, so that device stays refused for the life of this
    // reader.
    m_pseudoByDevice.emplace(device, pseudo);
    return pseudo;
}

ContentReader::File ContentReader::open(int rootFd, const std::string& relativePath, std::uint64_t expectedSize)
{
    if (rootFd < 0 || relativePath.empty())
        return {};
    const int fd = openNoLinks(rootFd, relativePath);
    if (fd < 0)
        return {};
    struct stat st {};
    // The checks run on the open descriptor, so they describe the very file that will be read,
    // whatever happens to its path later. The file system test comes last and is reached only by
    // regular files of the right size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expectedSize
        || isPseudoFileSystem(fd, st.st_dev)) {
        ::close(fd);
        return {};
    }
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    return File(fd, {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                {static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)});
}

long long ContentReader::readAt(int fd, std::uint64_t offset, char* into, std::size_t count)
{
    std::size_t total = 0;
    while (total < count) {
        const ssize_t n = ::pread(fd, into + total, count - total, static_cast<off_t>(offset + total));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // End of file: the total is then below count. Callers rely on this, since a short result
        // without an error means that the file ended.
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(total);
}

std::optional<Digest> ContentReader::hashPrefix(const File& file, std::uint64_t size, std::size_t bytes)
{
    if (!file)
        return std::nullopt;
    // The smallest of the three limits wins: a size of 10,000 with the default 65,536 wants 10,000
    // bytes. Capping at kBlockBytes keeps the read inside m_buffer.
    const std::uint64_t want = std::min<std::uint64_t>(size, std::min(bytes, kBlockBytes));
    // open() has just checked the size, so a small file is covered whole by these bytes.
    const long long got = readAt(file.fd(), 0, m_buffer.get(), static_cast<std::size_t>(want));
    if (got < 0 || static_cast<std::uint64_t>(got) != want)
        return std::nullopt;
    m_sha.begin();
    m_sha.update(m_buffer.get(), static_cast<std::size_t>(got));
    return m_sha.finish();
}

std::optional<Digest> ContentReader::hashFrom(const File& file, std::uint64_t offset, std::uint64_t size,
                                              const StopCheck& stop)
{
    if (!file)
        return std::nullopt;
    m_sha.begin();
    std::uint64_t at = offset;
    // Reads until end of file rather than until size, so that a file that has grown is noticed.
    // With offset 4,096 and size 1,500,000, the reads give 1,048,576 bytes, then 447,328, which
    // brings at to 1,500,000, then 0, which ends the loop. Passing size stops the work early, and
    // ending below it fails after the loop.
    for (;;) {
        if (stop && stop())
            return std::nullopt;
        const long long got = readAt(file.fd(), at, m_buffer.get(), kBlockBytes);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        m_sha.update(m_buffer.get(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
        if (at > size)
            return std::nullopt;
    }
    if (at != size)
        return std::nullopt;
    return m_sha.finish();
}

std::optional<bool> ContentReader::sameFrom(const File& a, const File& b, std::uint64_t offset, std::uint64_t size,
                                            const StopCheck& stop)
{
    if (!a || !b)
        return std::nullopt;
    // One buffer, two halves: a block of each file side by side.
    constexpr std::size_t half = kBlockBytes / 2;
    char* left = m_buffer.get();
    char* right = m_buffer.get() + half;
    std::uint64_t at = offset;
    for (;;) {
        if (stop && stop())
            return std::nullopt;
        const long long gotA = readAt(a.fd(), at, left, half);
        const long long gotB = readAt(b.fd(), at, right, half);
        if (gotA < 0 || gotB < 0)
            return std::nullopt;
        if (gotA != gotB)
            return std::nullopt; // one of them changed size since the scan
        // A difference is final and returns before the position is checked against size, so false
        // does not show that either file ended there. At end of file both counts are 0, which
        // compares as equal and falls through to the break.
        if (std::memcmp(left, right, static_cast<std::size_t>(gotA)) != 0)
            return false;
        if (gotA == 0)
            break;
        at += static_cast<std::uint64_t>(gotA);
        if (at > size)
            return std::nullopt;
    }
    if (at != size)
        return std::nullopt;
    return true;
}

// Names are gathered from the node upwards and joined in reverse: c, b, a becomes "a/b/c". The
// root's own name is left out, so the root itself gives an empty path, which open() refuses.
std::string relativePath(const FileNode& node)
{
    std::vector<std::string_view> names;
    for (const FileNode* n = &node; n && !n->isRoot(); n = n->parent())
        names.push_back(n->name());
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty())
            path.push_back('/');
        path.append(*it);
    }
    return path;
}

} // namespace vostrand
