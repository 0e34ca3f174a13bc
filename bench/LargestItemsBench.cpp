// The largest-items table on a big tree: while the rows of its root are derived with a filter and sorted by name,
// a 1 ms timer on the GUI thread records how late each tick fires. Prints the derivation time, the row count and
// the longest and 99th-percentile GUI stall.
//
//   largest_items_bench FOLDER [FILTER]
#include "Vostrand/cleanup/LargestItemsModel.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/filetree/TurboScanService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vostrand;

namespace {

struct NoOpener final : UrlOpener {
    bool openUrl(const QUrl&) override { return false; }
};

FileTreePtr scan(const std::string& folder)
{
    TurboScanService engine;
    ScanStream stream = engine.scan(folder, {.showHidden = true, .hasFullDiskAccess = true});
    FileTreePtr tree;
    while (auto update = stream.next()) {
        if (auto* done = std::get_if<ScanCompleted>(&*update))
            tree = done->tree;
    }
    return tree;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [FILTER]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString filter = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("a");

    const FileTreePtr tree = scan(argv[1]);
    if (!tree) {
        std::fprintf(stderr, "the scan of %s failed\n", argv[1]);
        return 1;
    }

    QTemporaryDir settingsFolder;
    AppSettings settings(settingsFolder.filePath(QStringLiteral("settings.json")));
    CollectorItems collector(settings);
    NoOpener opener;
    FileManagerReveal reveal(opener, QDBusConnection(QStringLiteral("no-bus")));
    Clipboard clipboard;
    ItemMenu menu({PreviewPresenter::shared(), reveal, collector, clipboard});
    LargestItemsModel model({menu, QByteArray("/nonexistent-home")});
    model.setRootNode(NodeRef::root(tree));
    QEventLoop firstRows;
    QObject::connect(&model, &LargestItemsModel::rowsApplied, &firstRows, &QEventLoop::quit);
    firstRows.exec();

    // Ticks of a 1 ms timer: how late each fires is how long the GUI thread was busy.
    std::vector<double> stalls;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stalls.push_back((now - last) / 1e6 - 1.0);
        last = now;
    });
    ticker.start(1);

    QEventLoop done;
    QObject::connect(&model, &LargestItemsModel::rowsApplied, &done, &QEventLoop::quit);
    QElapsedTimer derivation;
    derivation.start();
    model.setFilterText(filter);
    model.sortBy(LargestItemsModel::NameColumn);
    done.exec();
    const double derivationMs = derivation.nsecsElapsed() / 1e6;
    // A few more ticks after the rows arrived, so applying them is measured too.
    QEventLoop settle;
    QTimer::singleShot(50, &settle, &QEventLoop::quit);
    settle.exec();
    ticker.stop();

    std::sort(stalls.begin(), stalls.end());
    const double worst = stalls.empty() ? 0 : stalls.back();
    const double p99 = stalls.empty() ? 0 : stalls[std::min(stalls.size() - 1, stalls.size() * 99 / 100)];
    std::printf("tree nodes %zu, filter \"%s\", rows %d\n", tree->nodeCount(), qPrintable(filter), model.rowCount());
    std::printf("derivation (filter + name sort) %.1f ms\n", derivationMs);
    std::printf("GUI thread: %zu ticks, longest stall %.2f ms, 99th percentile %.2f ms (limit 16 ms)\n",
                stalls.size(), worst, p99);
    return worst < 16.0 ? 0 : 1;
}
