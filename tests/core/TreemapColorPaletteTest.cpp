/*
 * Pins the treemap's colours: the entry chosen from a palette, and the shading applied to it by
 * depth. Branch index, file category and file name are three ways in, and the first two end in the
 * same palettes and the same shading. File names go through their extension and may end in a
 * neutral grey instead. Unshaded colours are compared exactly, shaded ones within a tolerance.
 */
#include "Vostrand/core/TreemapColorPalette.h"

#include <gtest/gtest.h>

#include <string>

using namespace vostrand;
namespace palette = vostrand::TreemapColorPalette;

namespace {

// Table components resolve at single precision before shading, so shaded values differ from exact decimal
// arithmetic by a few 1e-8.
constexpr double kColorTolerance = 1e-6;

// Compares the channels one by one, so a failure shows which of them is off; the text says which
// case it was.
void expectColorNear(RgbColor actual, RgbColor expected, const std::string& what)
{
    EXPECT_NEAR(actual.red, expected.red, kColorTolerance) << what;
    EXPECT_NEAR(actual.green, expected.green, kColorTolerance) << what;
    EXPECT_NEAR(actual.blue, expected.blue, kColorTolerance) << what;
}

} // namespace

TEST(TreemapColorPalette, ShadingTableByDepth)
{
    // Entry 0 of each palette. Dark: c + (1 - c) t, towards white; light: c (1 - t), towards black; t = 0.12 per
    // level up to 0.6 at depth 5, the same at every depth beyond.
    struct Row {
        std::int64_t depth;
        RgbColor dark;
        RgbColor light;
    };
    // Depth 2 gives t = 0.24, so the dark red is 0.047 + 0.953 * 0.24 = 0.27572 and the light red
    // is 0.729 * 0.76 = 0.55404. Depths 6 and 20 repeat the row for 5 because t stops at 0.6, and
    // a negative depth counts as 0, leaving the colour unshaded.
    const Row rows[] = {
        {0, {0.047, 0.29, 0.431}, {0.729, 0.902, 0.992}},
        {1, {0.16136, 0.3752, 0.49928}, {0.64152, 0.79376, 0.87296}},
        {2, {0.27572, 0.4604, 0.56756}, {0.55404, 0.68552, 0.75392}},
        {3, {0.39008, 0.5456, 0.63584}, {0.46656, 0.57728, 0.63488}},
        {4, {0.50444, 0.6308, 0.70412}, {0.37908, 0.46904, 0.51584}},
        {5, {0.6188, 0.716, 0.7724}, {0.2916, 0.3608, 0.3968}},
        {6, {0.6188, 0.716, 0.7724}, {0.2916, 0.3608, 0.3968}},
        {20, {0.6188, 0.716, 0.7724}, {0.2916, 0.3608, 0.3968}},
        {-1, {0.047, 0.29, 0.431}, {0.729, 0.902, 0.992}},
    };
    for (const Row& r : rows) {
        std::string depth = "depth ";
        depth += std::to_string(r.depth);
        expectColorNear(palette::colorForTopLevelIndex(0, r.depth, ColorScheme::dark), r.dark, "dark " + depth);
        expectColorNear(palette::colorForTopLevelIndex(0, r.depth, ColorScheme::light), r.light, "light " + depth);
    }
    // Depth 0 is the table's colour itself, untouched.
    EXPECT_EQ(palette::colorForTopLevelIndex(3, 0, ColorScheme::dark), palette::kDarkPalette[3]);
}

// Index 16 is a whole multiple of the palette's length and so returns to entry 0. Indexes 7 and 9
// are compared with written-out colours, which also catches an edit to the tables that a
// comparison with the table itself would miss.
TEST(TreemapColorPalette, TopLevelIndexWrapsAroundThePalette)
{
    EXPECT_EQ(palette::colorForTopLevelIndex(9, 0, ColorScheme::dark), (RgbColor{0.075, 0.306, 0.29}));
    EXPECT_EQ(palette::colorForTopLevelIndex(9, 0, ColorScheme::light), (RgbColor{0.6, 0.965, 0.894}));
    EXPECT_EQ(palette::colorForTopLevelIndex(7, 0, ColorScheme::light), (RgbColor{0.996, 0.773, 0.557}));
    EXPECT_EQ(palette::colorForTopLevelIndex(16, 0, ColorScheme::dark), palette::kDarkPalette[0]);
}

TEST(TreemapColorPalette, CategoriesPickTheirPaletteEntries)
{
    struct Row {
        FileCategory category;
        std::size_t index;
    };
    // Image and other share entry 0. Through colorForCategory a file of category other is
    // therefore coloured, while colorForFileType below gives an unknown extension the neutral
    // grey.
    const Row rows[] = {
        {FileCategory::image, 0},   {FileCategory::video, 3},       {FileCategory::sound, 5},
        {FileCategory::document, 4}, {FileCategory::code, 1},        {FileCategory::archive, 7},
        {FileCategory::application, 2}, {FileCategory::system, 6}, {FileCategory::other, 0},
    };
    for (const Row& r : rows) {
        // Names the category in a failure message, since the checks below carry no text of their
        // own.
        SCOPED_TRACE(std::string(rawValue(r.category)));
        EXPECT_EQ(palette::paletteIndex(r.category), r.index);
        EXPECT_EQ(palette::colorForCategory(r.category, 0, ColorScheme::dark), palette::kDarkPalette[r.index]);
        EXPECT_EQ(palette::colorForCategory(r.category, 0, ColorScheme::light), palette::kLightPalette[r.index]);
    }
    // Shaded like the branch colours: video (3) one level down in the light appearance.
    expectColorNear(palette::colorForCategory(FileCategory::video, 1, ColorScheme::light),
                    {0.914 * 0.88, 0.835 * 0.88, 1.0 * 0.88}, "video, depth 1");
}

TEST(TreemapColorPalette, NeutralGreysAreNeverShaded)
{
    EXPECT_EQ(palette::neutral(ColorScheme::dark), (RgbColor{0.22, 0.22, 0.22}));
    EXPECT_EQ(palette::neutral(ColorScheme::light), (RgbColor{0.82, 0.82, 0.82}));
    // Depth 20 would show shading at its strongest: 0.82 would drop to 0.328 in the light
    // appearance.
    for (std::int64_t depth : {0, 1, 5, 20}) {
        // Grey is reached in two ways: with the first argument true, whatever the depth, and
        // through an extension that is not recognised.
        EXPECT_EQ(palette::colorForFileType(true, "Photos", depth, ColorScheme::dark), palette::kDarkNeutral);
        EXPECT_EQ(palette::colorForFileType(false, "notes.unknownext", depth, ColorScheme::light),
                  palette::kLightNeutral);
    }
}

TEST(TreemapColorPalette, ColouringByFileTypeUsesTheLowerCasedExtension)
{
    // The upper-case JPG must match like jpg, which leads to the image entry.
    EXPECT_EQ(palette::colorForFileType(false, "IMG_0001.JPG", 0, ColorScheme::dark), palette::kDarkPalette[0]);
    EXPECT_EQ(palette::colorForFileType(false, "movie.mkv", 0, ColorScheme::light), palette::kLightPalette[3]);
    // Two levels down means t = 0.24, so the red channel is 0.624 + 0.376 * 0.24 = 0.71424.
    expectColorNear(palette::colorForFileType(false, "song.mp3", 2, ColorScheme::dark),
                    {0.624 + (1 - 0.624) * 0.24, 0.071 + (1 - 0.071) * 0.24, 0.224 + (1 - 0.224) * 0.24},
                    "sound at depth 2");
    // A name without a dot has no extension to look up and is treated like an unknown one.
    EXPECT_EQ(palette::colorForFileType(false, "no-extension", 0, ColorScheme::dark), palette::kDarkNeutral);
}
