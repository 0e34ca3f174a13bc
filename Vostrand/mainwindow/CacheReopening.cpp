#include "Vostrand/mainwindow/CacheReopening.h"

#include <cerrno>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand::CacheReopening {

namespace {

// A sidecar is a few hundred bytes; anything past this is not one of ours.
constexpr off_t kMaxSidecarBytes = 64 * 1024;

bool readSmallRegularFile(const std::string& path, std::string& out)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSidecarBytes;
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

} // namespace

double ageHours(const ScanCacheMeta& meta, ScanCacheMeta::TimePoint now)
{
    return std::chrono::duration<double>(now - meta.scannedAt).count() / 3600.0;
}

bool isFresh(const ScanCacheMeta& meta, ScanCacheMeta::TimePoint now)
{
    // In seconds as doubles: a lifetime of any size from a sidecar cannot overflow the comparison.
    const double age = std::chrono::duration<double>(now - meta.scannedAt).count();
    return age >= 0 && age < static_cast<double>(meta.ttlHours) * 3600.0;
}

QString missReason(const std::string& sidecarPath)
{
    std::string content;
    if (readSmallRegularFile(sidecarPath, content) && ScanCacheMeta::fromJson(content))
        return QStringLiteral("stale");
    return QStringLiteral("no_cache");
}

} // namespace vostrand::CacheReopening
