/*
 * Fills buffers from getrandom(2), or from a source passed in, and can turn them into base64url
 * text. The overloads without a source pass the kernel's, so all of them end in the one loop that
 * collects short reads, retries interrupted ones and aborts on failure.
 */
#include "TolvaneAccount/session/SecureRandom.h"

#include "TolvaneAccount/session/Base64Url.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/random.h>
#include <unistd.h>

namespace tolvane {

namespace {

[[noreturn]] void sourceFailed()
{
    const char* message = SecureRandom::fatalMessage;
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, std::strlen(message));
    std::abort();
}

ssize_t kernelSource(void* buffer, std::size_t length)
{
    // With flags 0 the call waits until the kernel's pool is initialised instead of returning an
    // error.
    return ::getrandom(buffer, length, 0);
}

} // namespace

QByteArray SecureRandom::bytes(std::size_t count)
{
    return bytes(count, kernelSource);
}

QByteArray SecureRandom::bytes(std::size_t count, const Source& source)
{
    QByteArray buffer(static_cast<qsizetype>(count), Qt::Uninitialized);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = source(buffer.data() + filled, count - filled);
        if (got < 0 && errno == EINTR)
            continue;
        // A source that returns 0 would keep the loop running for ever, and a count above the room
        // left would push filled past the buffer's end.
        if (got <= 0 || static_cast<std::size_t>(got) > count - filled)
            sourceFailed();
        filled += static_cast<std::size_t>(got);
    }
    return buffer;
}

QString SecureRandom::urlSafeString(std::size_t byteCount)
{
    return urlSafeString(byteCount, kernelSource);
}

QString SecureRandom::urlSafeString(std::size_t byteCount, const Source& source)
{
    return Base64Url::encode(bytes(byteCount, source));
}

} // namespace tolvane
