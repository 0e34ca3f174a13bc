#pragma once

#include "Vostrand/core/ColorScheme.h"
#include "Vostrand/core/RgbColor.h"
#include "Vostrand/filetree/FileCategory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The one source of fill colours for both disk maps and the file table's kind colour: eight saturated colours for
// the dark appearance, eight pastels for the light one, a neutral grey each, and a shading by depth that lightens
// (dark) or darkens (light) deeper items. Immutable tables; any thread may call.
namespace vostrand::TreemapColorPalette {

inline constexpr std::array<RgbColor, 8> kDarkPalette = {{
    {0.047, 0.29, 0.431},
    {0.075, 0.306, 0.29},
    {0.192, 0.18, 0.506},
    {0.345, 0.11, 0.529},
    {0.573, 0.251, 0.055},
    {0.624, 0.071, 0.224},
    {0.125, 0.384, 0.278},
    {0.435, 0.18, 0.071},
}};

inline constexpr std::array<RgbColor, 8> kLightPalette = {{
    {0.729, 0.902, 0.992},
    {0.6, 0.965, 0.894},
    {0.78, 0.824, 0.992},
    {0.914, 0.835, 1.0},
    {0.988, 0.827, 0.302},
    {0.992, 0.643, 0.686},
    {0.643, 0.976, 0.816},
    {0.996, 0.773, 0.557},
}};

inline constexpr RgbColor kDarkNeutral = {0.22, 0.22, 0.22};
inline constexpr RgbColor kLightNeutral = {0.82, 0.82, 0.82};

// Shading stops growing at this depth.
inline constexpr std::int64_t kMaxShadedDepth = 5;
inline constexpr double kShadePerDepth = 0.12;

// Palette position of a file category: image and other share 0.
std::size_t paletteIndex(FileCategory category);

// The category's palette colour, shaded for the depth (a tile's depth or a segment's ring).
RgbColor colorForCategory(FileCategory category, std::int64_t depth, ColorScheme scheme);
// The branch colour when colouring by top-level folder: the palette entry at index modulo 8, shaded for the depth.
RgbColor colorForTopLevelIndex(std::int64_t index, std::int64_t depth, ColorScheme scheme);
// Folders, files of no known type and the "Other" tile; never shaded.
RgbColor neutral(ColorScheme scheme);
// Colouring by file type: a file by its name's category, a folder or a file of category other in neutral grey.
RgbColor colorForFileType(bool isDirectory, std::string_view name, std::int64_t depth, ColorScheme scheme);

// Depth 0 or less unchanged; deeper blended towards white (dark) or black (light) by 0.12 per level, at most 0.6.
RgbColor adjustedForDepth(RgbColor color, std::int64_t depth, ColorScheme scheme);

} // namespace vostrand::TreemapColorPalette
