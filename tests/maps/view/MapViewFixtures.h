/*
 * Builds small file trees in memory, without touching the disk, and checks painted pixels for the
 * map view tests. A test takes a tree, picks nodes out of it by name, and compares the image with
 * a colour blended the way the painter would blend it. The helpers share no state, so each call
 * stands alone.
 */
#pragma once

#include "Vostrand/filetree/FileTreeBuilder.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace mapviewtest {

// /data
//   docs/ (600)        report.pdf 400, notes.txt 200
//   photo.jpg 300
//   music/ (100)       song.mp3 100
inline vostrand::FileTreePtr smallTree()
{
    vostrand::FileTreeBuilder b("/data", "data", 0);
    const auto docs = b.addDirectory(vostrand::FileTreeBuilder::kRoot, "docs", 0);
    b.addFile(docs, "report.pdf", 400);
    b.addFile(docs, "notes.txt", 200);
    b.addFile(vostrand::FileTreeBuilder::kRoot, "photo.jpg", 300);
    const auto music = b.addDirectory(vostrand::FileTreeBuilder::kRoot, "music", 0);
    b.addFile(music, "song.mp3", 100);
    return std::move(b).finish();
}

// A chain of `depth` nested folders with one file at the bottom.
inline vostrand::FileTreePtr chainTree(int depth)
{
    // With a depth of 0 the leaf lies directly in the root.
    vostrand::FileTreeBuilder b("/deep", "deep", 0);
    auto parent = vostrand::FileTreeBuilder::kRoot;
    for (int i = 0; i < depth; ++i)
        parent = b.addDirectory(parent, "d", 0);
    b.addFile(parent, "leaf", 1000);
    return std::move(b).finish();
}

// Looks at direct children only and returns the first match. The reference points into the tree,
// so the caller must keep the tree alive. A missing name throws, which fails the test at once.
inline const vostrand::FileNode& child(const vostrand::FileNode& node, std::string_view name)
{
    for (const vostrand::FileNode& c : node.children()) {
        if (c.name() == name)
            return c;
    }
    throw std::runtime_error("no child " + std::string(name));
}

// A colour laid over an opaque background at the colour's own opacity, as the raster engine blends it.
inline QColor over(const QColor& top, const QColor& background)
{
    // Half-opaque white over black gives a mid grey; the result itself is opaque.
    const double a = top.alphaF();
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + background.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + background.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + background.blueF() * (1 - a)));
}

inline ::testing::AssertionResult pixelNear(const QImage& image, int x, int y, const QColor& expected,
                                            int tolerance = 3)
{
    // The channel that is furthest off decides, and alpha is not compared.
    const QColor actual = image.pixelColor(x, y);
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.name().toStdString()
                                         << ", expected " << expected.name().toStdString();
}

// Clearly the accent: blue and green well above red.
inline bool isCyanish(const QColor& c)
{
    // With red at 100, blue must exceed 160 and green 140.
    return c.blue() > c.red() + 60 && c.green() > c.red() + 40;
}

} // namespace mapviewtest
