/*
 * Joins "Linux " with the kernel release that uname() reports; plain "Linux" when the call fails.
 */
#include "Platform/OsVersion.h"

#include <sys/utsname.h>

namespace platform {

QString osVersionText()
{
    utsname name {};
    if (uname(&name) != 0)
        return QStringLiteral("Linux");
    return QStringLiteral("Linux ") + QString::fromUtf8(name.release);
}

} // namespace platform
