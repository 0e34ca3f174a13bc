#include "Vostrand/core/TreemapColorPalette.h"

#include <algorithm>

namespace vostrand::TreemapColorPalette {

namespace {

const std::array<RgbColor, 8>& paletteFor(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? kDarkPalette : kLightPalette;
}

// Colours resolve to single-precision components before shading, as a rendered colour does.
double resolved(double component)
{
    return static_cast<double>(static_cast<float>(component));
}

// Index into the palette for the categories video to system, in declaration order; image and other take 0.
constexpr std::array<std::size_t, 7> kCategoryPaletteIndex = {3, 5, 4, 1, 7, 2, 6};

} // namespace

std::size_t paletteIndex(FileCategory category)
{
    const auto position = static_cast<std::size_t>(category);
    if (position >= 1 && position - 1 < kCategoryPaletteIndex.size())
        return kCategoryPaletteIndex[position - 1];
    return 0;
}

RgbColor adjustedForDepth(RgbColor color, std::int64_t depth, ColorScheme scheme)
{
    if (depth <= 0)
        return color;
    const double t = static_cast<double>(std::min(depth, kMaxShadedDepth)) * kShadePerDepth;
    const auto shade = [&](double c) {
        c = resolved(c);
        return scheme == ColorScheme::dark ? c + (1 - c) * t : c * (1 - t);
    };
    return {shade(color.red), shade(color.green), shade(color.blue)};
}

RgbColor colorForCategory(FileCategory category, std::int64_t depth, ColorScheme scheme)
{
    const auto& palette = paletteFor(scheme);
    return adjustedForDepth(palette[paletteIndex(category) % palette.size()], depth, scheme);
}

RgbColor colorForTopLevelIndex(std::int64_t index, std::int64_t depth, ColorScheme scheme)
{
    const auto& palette = paletteFor(scheme);
    // Indexes are never negative; wrap a stray one onto the palette rather than read outside it.
    const auto size = static_cast<std::int64_t>(palette.size());
    const auto entry = static_cast<std::size_t>(((index % size) + size) % size);
    return adjustedForDepth(palette[entry], depth, scheme);
}

RgbColor neutral(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? kDarkNeutral : kLightNeutral;
}

RgbColor colorForFileType(bool isDirectory, std::string_view name, std::int64_t depth, ColorScheme scheme)
{
    if (isDirectory)
        return neutral(scheme);
    const FileCategory category = fileCategoryForName(name);
    return category == FileCategory::other ? neutral(scheme) : colorForCategory(category, depth, scheme);
}

} // namespace vostrand::TreemapColorPalette
