#include "Vostrand/core/SymbolIcon.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vostrand;

namespace {

// Paints an icon of `size` into a transparent image of that size.
QImage paintIcon(const QUrl& source, const QColor& colour, QSizeF size)
{
    SymbolIcon icon;
    icon.setSource(source);
    icon.setColor(colour);
    icon.setSize(size);
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter);
    return image;
}

TEST(SymbolIcon, RepeatedSymbolsKeepTheirOwnColourAndSize)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("square.svg");
    QFile svg(file);
    ASSERT_TRUE(svg.open(QIODevice::WriteOnly));
    svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)");
    svg.close();
    const QUrl source = QUrl::fromLocalFile(file);

    // The same symbol again and again, as rows of a list draw it: each colour and size as asked.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(paintIcon(source, Qt::red, {20, 20}).pixelColor(10, 10), QColor(Qt::red));
        EXPECT_EQ(paintIcon(source, Qt::blue, {20, 20}).pixelColor(10, 10), QColor(Qt::blue));
        const QImage wide = paintIcon(source, Qt::green, {40, 20}); // fitted: a centred 20 x 20 square
        EXPECT_EQ(wide.pixelColor(20, 10), QColor(Qt::green));
        EXPECT_EQ(wide.pixelColor(5, 10).alpha(), 0);
    }
    // A see-through colour first leaves the shape whole for the next colour of the same size.
    EXPECT_EQ(paintIcon(source, QColor(255, 0, 0, 128), {30, 30}).pixelColor(15, 15).alpha(), 128);
    EXPECT_EQ(paintIcon(source, Qt::blue, {30, 30}).pixelColor(15, 15), QColor(Qt::blue));
    // A file that is not there draws nothing.
    const QImage missing = paintIcon(QUrl::fromLocalFile(dir.filePath("gone.svg")), Qt::red, {20, 20});
    EXPECT_EQ(missing.pixelColor(10, 10).alpha(), 0);
}

} // namespace
