#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>

#include <sys/types.h>

namespace tolvane {

// Bytes from the kernel's secure random source (getrandom(2)). Callers rely on always getting a full buffer, so a
// source that fails (anything but EINTR) ends the process with a fixed message: no zero or partial buffer is ever
// returned. Not QRandomGenerator::system(), which falls back silently to a weak generator. Thread-safe.
class SecureRandom final {
public:
    // The shape of getrandom(2) without its flags: fills up to `length` bytes, returns how many, or -1 and errno.
    using Source = std::function<ssize_t(void* buffer, std::size_t length)>;

    static QByteArray bytes(std::size_t count);
    static QByteArray bytes(std::size_t count, const Source& source);
    // base64url of `byteCount` random bytes: 16 bytes give 22 characters.
    static QString urlSafeString(std::size_t byteCount);
    static QString urlSafeString(std::size_t byteCount, const Source& source);

    static constexpr const char* fatalMessage = "Vostrand: the system's secure random source failed\n";

    SecureRandom() = delete;
};

} // namespace tolvane
