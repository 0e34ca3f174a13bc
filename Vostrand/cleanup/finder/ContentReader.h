#pragma once

#include "Vostrand/cleanup/finder/DuplicateGroup.h"
#include "Vostrand/cleanup/finder/Sha256.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace vostrand {

// Reads file contents for the duplicate finder, never anything but the regular file the tree recorded.
//
// A file is opened below the search root's descriptor with no symbolic link followed anywhere on the way (openat2
// with RESOLVE_NO_SYMLINKS, or, where the kernel or a filter refuses it, one O_NOFOLLOW step per component),
// non-blocking, and used only when fstat says it is a regular file of exactly the recorded size on a real file
// system (never /proc, /sys and their kind). A read that comes short of that size, or finds more, yields nothing.
//
// One reader per thread: it owns one 1 MiB buffer and one digest context.
class ContentReader {
public:
    static constexpr std::size_t kPrefixBytes = 65536;
    // What the fast mode reads first: most files of equal size already differ here.
    static constexpr std::size_t kSampleBytes = 4096;
    static constexpr std::size_t kBlockBytes = 1048576;

    // Returns true when the work should stop (checked before each block).
    using StopCheck = std::function<bool()>;

    // An open file and what fstat said of it. Closes on destruction.
    class File {
    public:
        File() = default;
        File(int fd, FileIdentity identity, FileStamp stamp) : m_fd(fd), m_identity(identity), m_stamp(stamp) {}
        ~File();
        File(File&& other) noexcept;
        File& operator=(File&& other) noexcept;
        explicit operator bool() const { return m_fd >= 0; }
        int fd() const { return m_fd; }
        FileIdentity identity() const { return m_identity; }
        FileStamp stamp() const { return m_stamp; }

    private:
        int m_fd = -1;
        FileIdentity m_identity;
        FileStamp m_stamp;
    };

    ContentReader();
    ~ContentReader();

    // Opens `relativePath` (bytes, "/"-separated, no leading "/") below the folder descriptor `rootFd`; an empty
    // File when it cannot be opened or is not a regular file of `expectedSize` bytes.
    File open(int rootFd, const std::string& relativePath, std::uint64_t expectedSize);

    // SHA-256 of the first min(size, bytes) bytes (bytes at most 1 MiB); nothing when fewer come.
    std::optional<Digest> hashPrefix(const File& file, std::uint64_t size, std::size_t bytes = kPrefixBytes);
    // SHA-256 of the bytes from `offset` to the end, which must be exactly at `size`.
    std::optional<Digest> hashFrom(const File& file, std::uint64_t offset, std::uint64_t size, const StopCheck& stop);
    // Whether both files hold the same bytes from `offset` to `size` (both must end there); stops at the first
    // difference. Nothing when a read fails or `stop` fired.
    std::optional<bool> sameFrom(const File& a, const File& b, std::uint64_t offset, std::uint64_t size,
                                 const StopCheck& stop);

private:
    // Reads up to `count` bytes at `offset`, looping over short reads; -1 on error.
    long long readAt(int fd, std::uint64_t offset, char* into, std::size_t count);
    bool isPseudoFileSystem(int fd, std::uint64_t device);

    std::unique_ptr<char[]> m_buffer;
    Sha256 m_sha;
    std::unordered_map<std::uint64_t, bool> m_pseudoByDevice;
};

// The path of `node` relative to its tree's root, from the names up its parent chain.
std::string relativePath(const FileNode& node);

} // namespace vostrand
