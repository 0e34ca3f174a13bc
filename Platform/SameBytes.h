#pragma once

#include <QByteArrayView>

namespace platform {

// Whether two byte strings are equal, in time independent of where they differ (for secrets: a state, a key), so
// a forger learns nothing from timing. Strings of different lengths differ at once.
inline bool sameBytes(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace platform
