// A second process on a settings file, for the settings tests.
//
//   vostrand_settingschild FILE print   prints the values a fresh store reads from FILE as one JSON line
//   vostrand_settingschild FILE hold    drags the threshold slider and changes a few more settings, prints the
//                                        values in memory as one JSON line, then runs until SIGTERM or SIGINT ends
//                                        it the way the application ends (QuitOnTermination); the store's writes
//                                        wait an hour, so only the way out can write them
//   vostrand_settingschild FILE quit    the same, then quits from the event loop as the menu's Quit does

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/shell/QuitOnTermination.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>

using namespace vostrand;

namespace {

void printValues(const QVariantMap& values)
{
    const QByteArray line = QJsonDocument(QJsonObject::fromVariantMap(values)).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode = argv[2];
    if (mode == "print") {
        printValues(SettingsStore(file).values());
        return 0;
    }

    QuitOnTermination quitOnTermination;
    SettingsStore::Options later;
    later.settle = later.longest = std::chrono::hours(1);
    AppSettings settings(file, platform::Clock::system(), later);
    for (int step = 70; step <= 99; ++step)
        settings.setGaugelingThreshold(step);
    settings.setViewMode(ViewMode::Sunburst);
    settings.setGaugelingVolumes({QStringLiteral("/"), QStringLiteral("/mnt/ünïcode data")});
    settings.setTotalBytesFreed(9007199254740993ULL);
    printValues(settings.store().values());
    if (mode == "quit")
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
