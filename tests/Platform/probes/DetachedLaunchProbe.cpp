// The app's side of a detached launch in a process of its own, so that a test can end it the way the app ends: it
// starts a program with no grace, prints "settled <end> <detail>" and, should the program end while it runs,
// "ended <end> <detail>"; at the first line on its standard input it returns from main, and the application object
// goes with the launch's watch.
//
// Usage: detached_launch_probe <program>
#include "Platform/DetachedLaunch.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <program>\n", argv[0]);
        return 2;
    }
    const auto say = [](const char* what, const platform::DetachedLaunch::Outcome& outcome) {
        std::printf("%s %d %d\n", what, static_cast<int>(outcome.end), outcome.detail);
        std::fflush(stdout);
    };
    platform::DetachedLaunch::start(
        QByteArray(argv[1]), {}, nullptr, std::chrono::milliseconds(0),
        [&](const platform::DetachedLaunch::Outcome& outcome) { say("settled", outcome); },
        [&](const platform::DetachedLaunch::Outcome& outcome) { say("ended", outcome); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        input.setEnabled(false);
        QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}
