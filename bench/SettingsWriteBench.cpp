// The GUI thread's time per settings change while the disk is slow: a slider drag of 100 steps in one second
// (AppSettings::setGaugelingThreshold, then the event loop runs, as in the window), with the settings file in the
// folder given. `--busy` adds a writer that keeps the same disk busy with large synced writes, which is what makes
// a small fsync slow on an ordinary machine. Prints the median, 99th percentile and longest time of one change on
// the GUI thread, and how many times the file was replaced (counted with inotify, so the figure does not depend on
// how the settings code writes).
//
//   settings_write_bench FOLDER [--busy] [--steps N]

#include "Vostrand/settings/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

// Replacements of `name` in the watched folder since the last call. The kernel merges equal events that wait
// unread, so call it after every write that may have happened.
class ReplaceCounter {
public:
    ReplaceCounter(const QString& folder, QByteArray name)
        : m_name(std::move(name))
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~ReplaceCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int drain()
    {
        int count = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return count;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->len > 0 && m_name == event->name)
                    ++count;
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    QByteArray m_name;
    int m_fd = -1;
};

// Large synced writes to the same disk until told to stop.
void keepDiskBusy(const QString& folder, const std::atomic<bool>& stop)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/busy.bin"));
    std::vector<char> block(8 << 20, 'x');
    while (!stop) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        for (int i = 0; i < 8 && !stop; ++i)
            if (::write(fd, block.data(), block.size()) < 0)
                break;
        ::fsync(fd);
        ::close(fd);
    }
    ::unlink(path.constData());
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: settings_write_bench FOLDER [--busy] [--steps N]\n");
        return 2;
    }
    const QString folder = QDir(args[1]).absolutePath();
    QDir().mkpath(folder);
    const bool busy = args.contains(QStringLiteral("--busy"));
    int steps = 100;
    if (const qsizetype at = args.indexOf(QStringLiteral("--steps")); at > 0 && at + 1 < args.size())
        steps = std::max(1, args[at + 1].toInt());
    const QString file = folder + QStringLiteral("/settings.json");
    QFile::remove(file);

    std::atomic<bool> stop {false};
    std::thread hog;
    if (busy) {
        hog = std::thread([&] { keepDiskBusy(folder, stop); });
        std::this_thread::sleep_for(seconds(1));
    }

    std::vector<double> changeMs;
    int replaced = 0;
    {
        vostrand::AppSettings settings(file);
        ReplaceCounter counter(folder, "settings.json");
        QCoreApplication::processEvents();
        counter.drain();
        // One drag across the slider in one second: a step every 10 ms.
        const auto start = steady_clock::now();
        for (int i = 0; i < steps; ++i) {
            QElapsedTimer timer;
            timer.start();
            settings.setGaugelingThreshold(70 + i % 30);
            QCoreApplication::processEvents();
            changeMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            replaced += counter.drain();
            std::this_thread::sleep_until(start + milliseconds(10) * (i + 1));
        }
        // The drag has settled: let the store write as it would in the window.
        const auto settled = steady_clock::now() + seconds(3);
        while (steady_clock::now() < settled) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(milliseconds(5));
            replaced += counter.drain();
        }
    }
    stop = true;
    if (hog.joinable())
        hog.join();

    double total = 0;
    for (double ms : changeMs)
        total += ms;
    std::printf("steps %d%s: GUI thread per change median %.3f ms, p99 %.3f ms, max %.3f ms, total %.1f ms; "
                "file replaced %d times during and after the drag\n",
                steps, busy ? " (busy disk)" : "", percentile(changeMs, 0.5), percentile(changeMs, 0.99),
                *std::max_element(changeMs.begin(), changeMs.end()), total, replaced);
    return 0;
}
