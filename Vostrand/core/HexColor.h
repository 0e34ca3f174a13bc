#pragma once

#include <QColor>
#include <QStringView>

namespace vostrand {

// A colour from hexadecimal text: non-alphanumeric characters are trimmed from both ends (so a leading "#" goes),
// then 6 characters read as RRGGBB and 8 as RRGGBBAA; any other length, or text that is no number, gives opaque
// black. An optional 0x prefix is accepted and reading stops at the first character that is not a hex digit.
QColor colorFromHex(QStringView text);

} // namespace vostrand
