// The texts of the map labels and the hover card.
#include "ManualTaskRunner.h"
#include "MapViewFixtures.h"

#include "Vostrand/maps/view/HoverInfoModel.h"
#include "Vostrand/maps/view/MapText.h"
#include "Vostrand/maps/view/MapTextCache.h"
#include "support/TempTree.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vostrand;
using namespace mapviewtest;

namespace {

TEST(MapText, PercentTexts)
{
    // Whole percents from 10 up, one decimal from 1 up to 10, and "<1%" below that. The range is
    // chosen before rounding, so 9.96 keeps its decimal and reads "10.0%" while 10 reads "10%".
    // Likewise 0.99 stays "<1%" instead of rounding up to 1. NaN fails comparisons with a number
    // and has to end in the "<1%" text too.
    const std::pair<double, const char*> labels[] = {
        {12.34, "12%"}, {10, "10%"}, {99.6, "100%"}, {9.96, "10.0%"}, {3.456, "3.5%"},
        {1, "1.0%"},    {0.99, "<1%"}, {0.5, "<1%"}, {0, "<1%"},     {std::nan(""), "<1%"},
    };
    for (const auto& [value, text] : labels)
        EXPECT_EQ(MapText::formatPercent(value), QString::fromUtf8(text)) << value;

    // The card has no "<1%" text: a share below one percent gets a second decimal instead, so
    // 0.005 reads "0.50%" and zero reads "0.00%".
    const std::pair<double, const char*> card[] = {
        {1.0, "100.0%"}, {0.1234, "12.3%"}, {0.05, "5.0%"}, {0.01, "1.0%"}, {0.005, "0.50%"}, {0, "0.00%"},
    };
    for (const auto& [fraction, text] : card)
        EXPECT_EQ(MapText::percentString(fraction), QString::fromUtf8(text)) << fraction;
}

TEST(MapText, CountsAndNames)
{
    EXPECT_EQ(MapText::formatCount(1200), "1,200");
    EXPECT_EQ(MapText::formatCount(999), "999");
    EXPECT_EQ(MapText::formatCount(0), "0");
    EXPECT_EQ(MapText::formatCount(1234567), "1,234,567");
    // The magnitude of this value is one more than the largest int64, so a formatter that negated
    // it in the same type before grouping the digits would overflow.
    EXPECT_EQ(MapText::formatCount(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");

    // Names arrive as raw bytes and leave as one line of plain text. Markup is kept literally, a
    // newline or tab turns into a space, and each byte that is not valid UTF-8 becomes its own
    // replacement character, so two bad bytes give two of them.
    const std::pair<std::string, QString> names[] = {
        {"plain.txt", QStringLiteral("plain.txt")},
        {"<b>bold</b>", QStringLiteral("<b>bold</b>")},
        {"two\nlines\ttab", QStringLiteral("two lines tab")},
        {"\xe2\x80\xaetxt.exe", QStringLiteral("txt.exe")},   // right-to-left override dropped
        {"caf\xc3\xa9 \xf0\x9f\x93\x81", QString::fromUtf8("café 📁")},
        {"bad\xff\xfe", QString::fromUtf8("bad\uFFFD\uFFFD")},
    };
    for (const auto& [bytes, shown] : names)
        EXPECT_EQ(MapText::displayName(bytes), shown) << bytes;
}

TEST(HoverInfo, CardRows)
{
    // The sizes are picked to give checkable shares: docs holds 1200 files of 1000 bytes, 1.2 MB,
    // and big.iso adds 1 MB, so the root has 2.2 MB. That makes docs 1.2 / 2.2 = 54.5% and big.iso
    // 45.5% of their parent.
    FileTreeBuilder b("/data", "data", 0);
    const auto docs = b.addDirectory(FileTreeBuilder::kRoot, "docs", 0);
    for (int i = 0; i < 1200; ++i)
        b.addFile(docs, std::string("f").append(std::to_string(i)), 1000);
    b.addFile(FileTreeBuilder::kRoot, "big.iso", 1'000'000);
    const FileTreePtr tree = std::move(b).finish();

    const HoverInfo root = HoverInfo::describe(NodeRef::root(tree), std::nullopt);
    EXPECT_EQ(root.name(), "data");
    EXPECT_TRUE(root.location().isEmpty()) << "no location line for the scan root";
    using Row = HoverInfo::Row;
    // Files are counted at every depth, 1200 in docs plus big.iso. Folders leave out the described
    // folder itself, hence 1 here and 0 for docs. The root has no parent to be a share of and
    // reads 100%.
    EXPECT_EQ(root.rowList(), (std::vector<Row>{{"Size", "2.2 MB"}, {"% of parent", "100.0%"}, {"Files", "1,201"},
                                                {"Folders", "1"}}));

    // The date comes in as finished text and is shown as given in a last row; std::nullopt leaves
    // that row out.
    const HoverInfo folder = HoverInfo::describe(NodeRef(tree, &child(tree->root(), "docs")), QStringLiteral("then"));
    EXPECT_EQ(folder.location(), "/data");
    EXPECT_EQ(folder.rowList(), (std::vector<Row>{{"Size", "1.2 MB"}, {"% of parent", "54.5%"}, {"Files", "1,200"},
                                                  {"Folders", "0"}, {"Modified", "then"}}));

    // A file gets no Files and Folders rows, not rows with zeros.
    const HoverInfo file = HoverInfo::describe(NodeRef(tree, &child(tree->root(), "big.iso")), std::nullopt);
    EXPECT_EQ(file.rowList(), (std::vector<Row>{{"Size", "1 MB"}, {"% of parent", "45.5%"}}));

    EXPECT_FALSE(HoverInfo::describe(NodeRef(), std::nullopt).isValid());
}

TEST(HoverInfoModel, ReadsTheDateOffTheGuiThreadAndLeavesItOutWhenTheFileIsGone)
{
    testsupport::TempTree fixture;
    fixture.file("kept.txt", "x").file("gone.txt", "y");
    // The tree is rooted at the real temporary directory, so the path of a node leads to a file on
    // disk whose date can be read.
    FileTreeBuilder b(fixture.root(), "fixture", 0);
    b.addFile(FileTreeBuilder::kRoot, "kept.txt", 1);
    b.addFile(FileTreeBuilder::kRoot, "gone.txt", 1);
    const FileTreePtr tree = std::move(b).finish();
    // Removed only after the tree was built: the node stays in the tree while its path leads
    // nowhere, as when a file is deleted after a scan.
    fixture.remove("gone.txt");

    auto runner = std::make_shared<ManualTaskRunner>();
    HoverInfoModel model;
    model.setDateCache(new ModifiedDateCache(runner, &model));
    // Asks the model for its card anew on each call, so the same lambda shows the rows before and
    // after the date arrives.
    const auto rowLabels = [&] {
        QStringList labels;
        for (const HoverInfo::Row& row : model.info().rowList())
            labels << row.label;
        return labels;
    };

    model.setNode(NodeRef(tree, &child(tree->root(), "kept.txt")));
    EXPECT_EQ(rowLabels(), QStringList({"Size", "% of parent"})) << "the date is still being read";
    // The read is queued and not done inside setNode. The runner holds it until runAll, which
    // makes the state in between observable.
    ASSERT_EQ(runner->pending(), 1u);
    runner->runAll();
    EXPECT_EQ(rowLabels(), QStringList({"Size", "% of parent", "Modified"}));

    model.setNode(NodeRef(tree, &child(tree->root(), "gone.txt")));
    // The read runs but finds no file, so the card keeps its two rows and shows no empty or
    // invalid date.
    runner->runAll();
    EXPECT_EQ(rowLabels(), QStringList({"Size", "% of parent"}));

    model.setNode(NodeRef(tree, &child(tree->root(), "kept.txt")));
    EXPECT_EQ(runner->pending(), 0u) << "dates are kept per node";
    EXPECT_EQ(rowLabels(), QStringList({"Size", "% of parent", "Modified"}));

    model.setNode(NodeRef());
    EXPECT_FALSE(model.info().isValid());
}

TEST(HoverInfoModel, ModifiedReadsAsMediumDateWithShortTime)
{
    testsupport::TempTree fixture;
    fixture.file("kept.txt", "x");
    // A local time, turned into epoch seconds for the file and expected back as local time on the
    // card, so the result does not depend on the time zone of the machine.
    const QDateTime moment(QDate(2026, 12, 14), QTime(22, 8, 52));
    const timespec times[2] = {{moment.toSecsSinceEpoch(), 0}, {moment.toSecsSinceEpoch(), 0}};
    // Sets access and modification time alike. Fatal on failure, since the file would otherwise
    // carry the current time and the comparison below would mean nothing.
    ASSERT_EQ(::utimensat(AT_FDCWD, fixture.path("kept.txt").c_str(), times, 0), 0);
    FileTreeBuilder b(fixture.root(), "fixture", 0);
    b.addFile(FileTreeBuilder::kRoot, "kept.txt", 1);
    const FileTreePtr tree = std::move(b).finish();

    auto runner = std::make_shared<ManualTaskRunner>();
    HoverInfoModel model;
    model.setDateCache(new ModifiedDateCache(runner, &model));
    // The C locale's own short time carries seconds; the card shows none, as the list and Preview.
    const QLocale before;
    // The default locale is shared by the whole process. It stays switched through both the read
    // and rowList, and is put back before the first ASSERT, which would leave the function early
    // and skip the restoring.
    QLocale::setDefault(QLocale::c());
    model.setNode(NodeRef(tree, &child(tree->root(), "kept.txt")));
    runner->runAll();
    const std::vector<HoverInfo::Row> rows = model.info().rowList();
    QLocale::setDefault(before);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], (HoverInfo::Row {"Modified", "14 Dec 2026 22:08"}));
}

TEST(MapTextCache, LabelsBreakBetweenWordsAndElideAWordThatDoesNotFit)
{
    MapTextCache cache;
    const MapFont font = MapFont::montserrat(11, QFont::Medium);
    // Expected lines are computed with the metrics of the same font, so they follow whatever font
    // the machine really provides.
    const QFontMetricsF metrics(font.font());
    const double word = metrics.horizontalAdvance(QStringLiteral("Vostrand"));
    // The cache keys proposals in whole quarter points; widths on that grid make the expected elisions exact.
    const auto onGrid = [](double width) { return std::floor(width * 4) / 4; };
    // Narrow holds one "Vostrand" but not two words side by side; tiny does not hold even one.
    // Flooring to the grid turns 61.3 into 61.25, for example.
    const double narrow = onGrid(word * 1.3);
    const double tiny = onGrid(word * 0.7);
    struct Case {
        const char* what;
        QString text;
        QSizeF proposal;
        QStringList lines;
    };
    // The height of the proposal limits the number of lines: 100 leaves room for several,
    // metrics.height() for one. The last line is elided from all the remaining text, not from its
    // first word alone, which is why "stuff" is part of the expected elision in the last case.
    const Case cases[] = {
        {"everything fits on one line", QStringLiteral("Vostrand Backups"), {word * 4, 100},
         {QStringLiteral("Vostrand Backups")}},
        {"a break between the words", QStringLiteral("Vostrand Backups"), {narrow, 100},
         {QStringLiteral("Vostrand"), QStringLiteral("Backups")}},
        {"one line allowed: the rest elided", QStringLiteral("Vostrand Backups"), {narrow, metrics.height()},
         {metrics.elidedText(QStringLiteral("Vostrand Backups"), Qt::ElideRight, narrow)}},
        {"a word wider than the label: elided, not broken", QStringLiteral("Vostrand"), {tiny, 100},
         {metrics.elidedText(QStringLiteral("Vostrand"), Qt::ElideRight, tiny)}},
        {"a long second word ends the label", QStringLiteral("Old VostrandVostrand stuff"), {narrow, 100},
         {QStringLiteral("Old"), metrics.elidedText(QStringLiteral("VostrandVostrand stuff"), Qt::ElideRight,
                                                    narrow)}},
    };
    for (const Case& c : cases) {
        const MapTextCache::SharedBlock block = cache.measure(font, c.text, c.proposal);
        EXPECT_EQ(block->lines, c.lines) << c.what;
        EXPECT_LE(block->size.width(), std::ceil(c.proposal.width())) << c.what;
    }
}

TEST(MapTextCache, AKeptBlockOutlivesTheCacheGrowingAndStartingOver)
{
    // A painter measures a label's name, then its percentage, then draws both: what it measured first must still be
    // whole after the second measure grew the cache or made it start over.
    const MapFont font = MapFont::montserrat(11, QFont::Medium);
    const QString text = QStringLiteral("Quarterly report final.pdf");
    const QSizeF proposal(90, 40);
    constexpr qsizetype kCap = 301;
    // Draws on opaque black at a fixed offset, so two images can be compared pixel by pixel. A
    // block measured for 90 by 40 and placed at (5, 5) fits inside the 120 by 60 image.
    const auto drawn = [](MapTextCache& cache, const MapTextCache::Block& block) {
        QImage image(120, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        cache.draw(painter, DirectTarget::of(painter), block, QRectF(QPointF(5, 5), block.size), Qt::white);
        return image;
    };
    MapTextCache reference;
    const MapTextCache::SharedBlock expected = reference.measure(font, text, proposal);
    const QImage expectedPixels = drawn(reference, *expected);
    int inked = 0;
    for (int y = 0; y < expectedPixels.height(); ++y) {
        for (int x = 0; x < expectedPixels.width(); ++x)
            inked += expectedPixels.pixel(x, y) != qRgb(0, 0, 0);
    }
    // Without this check two blank images would compare equal and the pixel test below would pass
    // for nothing.
    ASSERT_GT(inked, 100) << "the label is drawn at all";

    struct Case {
        const char* what;
        // Texts measured after the kept one; the cache holds kCap.
        int others;
        bool startsOver;
    };
    // The kept text plus 300 others make exactly 301 entries, which still fit. With 609 others
    // there are 610 distinct texts: the cache fills twice, 2 * 301 = 602, and ends with the
    // remaining 8.
    const Case cases[] = {
        {"grown to its cap", kCap - 1, false},
        {"started over, twice", 2 * kCap + 7, true},
    };
    for (const Case& c : cases) {
        MapTextCache cache(kCap);
        // Holding the shared block is what keeps it alive once the cache has dropped its own
        // entry.
        const MapTextCache::SharedBlock first = cache.measure(font, text, proposal);
        std::size_t largest = cache.size();
        for (int i = 0; i < c.others; ++i) {
            cache.measure(font, QStringLiteral("notes %1.txt").arg(i), proposal);
            largest = std::max(largest, cache.size());
        }
        // Reaching the cap exactly shows that the cache filled up and did not go past it; a final
        // size below that peak shows that it started over.
        EXPECT_EQ(largest, static_cast<std::size_t>(kCap)) << c.what;
        EXPECT_EQ(cache.size() < largest, c.startsOver) << c.what;
        EXPECT_EQ(first->lines, expected->lines) << c.what;
        EXPECT_EQ(first->size, expected->size) << c.what;
        // Drawn through the cache that has since grown or been emptied, the block must match the
        // one from the reference cache, which measured nothing else.
        EXPECT_EQ(drawn(cache, *first), expectedPixels) << c.what;
    }
}

} // namespace
