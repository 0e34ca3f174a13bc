#pragma once

namespace vostrand {

// The appearance the maps are painted for.
enum class ColorScheme { light, dark };

} // namespace vostrand
