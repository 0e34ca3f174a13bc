#pragma once

#include <QStringView>

namespace tolvane {

// Dotted version comparison: parts split at ".", empty parts dropped, each read as a signed decimal (a part that
// is not one, or does not fit 64 bits, counts as 0, so "2.1.7-rc1" compares as 2.1.0); missing parts count as 0.
class Semver final {
public:
    // -1 when a is lower, 0 when equal, 1 when higher.
    static int compare(QStringView a, QStringView b);

    Semver() = delete;
};

} // namespace tolvane
