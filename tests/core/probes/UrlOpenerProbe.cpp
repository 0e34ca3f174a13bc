// The application's side of an opening in a process of its own, so that a test can end it the way the app ends:
// it opens a URL with a program through the URL opener, prints the outcome when it comes ("opened: <how>" or
// "failed: <how>"), and at the first line on its standard input prints its log ("log: <line>" each) and returns
// from main, so that the application object goes with everything the opener left to it.
//
// Usage: url_opener_probe <log folder> <url> <program> [arguments...]
#include "Platform/Clock.h"
#include "Vostrand/core/ProcessUrlOpener.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <log folder> <url> <program> [arguments...]\n", argv[0]);
        return 2;
    }
    // Never destroyed, as the app's own log: an opening's late output may still reach it while the process ends.
    auto& log = *new vostrand::DiagnosticLog(QString::fromLocal8Bit(argv[1]), platform::Clock::system(),
                                             vostrand::DiagnosticLog::SystemLog::off);
    QStringList arguments;
    for (int i = 4; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    vostrand::ProcessUrlOpener opener(vostrand::ProcessUrlOpener::Command{QString::fromLocal8Bit(argv[3]), arguments},
                                      log);
    opener.open(
        QUrl(QString::fromLocal8Bit(argv[2])),
        [](const vostrand::UrlOpener::Outcome& outcome) {
            std::printf("%s: %s\n", outcome.opened ? "opened" : "failed", qPrintable(outcome.how));
            std::fflush(stdout);
        },
        {});

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        input.setEnabled(false);
        for (const auto& entry : log.snapshot())
            std::printf("log: %s\n", qPrintable(entry.msg));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
