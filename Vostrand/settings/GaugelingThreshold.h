#pragma once

#include <QtGlobal>

#include <algorithm>

// How full a drive may get, in percent, before the drive watch warns: the range the Monitor tab's slider offers and
// a stored or read value is held to, and the level before the user picks one.
namespace vostrand::GaugelingThreshold {

inline constexpr qint64 kMinimum = 70;
inline constexpr qint64 kMaximum = 99;
inline constexpr qint64 kDefault = 90;

constexpr qint64 clamped(qint64 percent)
{
    return std::clamp(percent, kMinimum, kMaximum);
}

} // namespace vostrand::GaugelingThreshold
