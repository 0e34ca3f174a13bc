// How long the GUI thread stalls while the real main window scans or reopens a big tree. A 1 ms timer on the GUI
// thread notes when each tick fires; the gap between ticks is the stall a user would feel. Offscreen, software
// rendering, the real controller and window.
//
//   gui_latency_bench TREE_FOLDER
// Prints, per phase (a scan, a parallel rescan in the same window, or the reopening, up to its result, measured on
// for half a second after it so that the handover of the tree counts), the number of ticks, the 99th percentile and
// the longest gap between ticks, and the longest stretch the GUI thread itself was busy between two ticks (its CPU
// time), in milliseconds, with the phase's three longest steps of the GUI thread. On a loaded machine a gap can be far
// longer than the work in it: the thread was waiting for a core. GUI_LATENCY_DETAIL=1 lists the longest gaps and
// more of the longest steps; GUI_LATENCY_PROCESSORS=N caps the parallel engine's workers;
// GUI_LATENCY_GRAB=FILE saves the window with the widest folder open.
// After the reopening, the same window expands the widest folder in the sidebar, selects folders, filters and switches
// between the four views (each phase measured on its own).
//
// First the machine's own floor: the same ticks with nothing to do, then beside one busy thread per processor at the
// scan's nice value (GUI_LATENCY_FLOOR_SECONDS each, default 15, 0 leaves them out).
// Beside the latency: the headless parallel scan of the same tree first (the engine alone, for the window's scans to
// be compared with), and per phase the process's peak resident memory in that phase, per entry of the tree.
// GUI_LATENCY_CACHE=DIR keeps the scan cache in DIR; with GUI_LATENCY_REOPEN_ONLY=1 the process only reopens the tree
// from it (saved by an earlier run) and prints the time from the process's start to the tree's first frame.
// GUI_LATENCY_LAUNCHED_AT=SECONDS (the wall clock as the launcher started it) counts that time from the launch.
#include "Platform/HeapKnobs.h"
#include "Platform/HomeFolder.h"
#include "Platform/HugePageHeap.h"
#include "Platform/LateRelease.h"
#include "Platform/LocalPath.h"
#include "Platform/ThreadPriority.h"
#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/Clipboard.h"
#include "Vostrand/core/CollectorItems.h"
#include "Vostrand/core/FileManagerReveal.h"
#include "Vostrand/core/ItemMenu.h"
#include "Vostrand/core/PreviewPresenter.h"
#include "Vostrand/core/QuickRuntime.h"
#include "Vostrand/core/Theme.h"
#include "Vostrand/core/Typography.h"
#include "Vostrand/core/UrlOpener.h"
#include "Vostrand/filetree/FilesystemPresentation.h"
#include "Vostrand/filetree/ScanService.h"
#include "Vostrand/filetree/TurboScanService.h"
#include "Vostrand/mainwindow/FolderChooser.h"
#include "Vostrand/mainwindow/MainWindowController.h"
#include "Vostrand/mainwindow/MainWindowPanes.h"
#include "Vostrand/mainwindow/ScanSession.h"
#include "Vostrand/maps/view/MapItem.h"
#include "Vostrand/scanning/PermissionService.h"
#include "Vostrand/scanning/ScanCacheStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QPoint>
#include <QModelIndex>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MainWindowPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_MapsPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CleanupPlugin)

using namespace vostrand;

namespace {

// Records the gaps between ticks of a 1 ms precise timer.
class TickRecorder {
public:
    TickRecorder()
    {
        // Room for a phase of a few minutes, its pages touched now: a tick that grew these would fault in new pages
        // on the GUI thread, and on a machine short of free memory a fault can wait tens of milliseconds for the
        // kernel to reclaim some, a stall of the bench's own.
        for (std::vector<double>* series : {&m_gaps, &m_at, &m_cpu, &m_waited}) {
            series->resize(kReservedTicks);
            series->clear();
        }
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_gaps.push_back(static_cast<double>(now - m_last) / 1e6);
            m_at.push_back(static_cast<double>(now) / 1e9);
            const double cpu = threadCpuMs();
            m_cpu.push_back(cpu - m_lastCpu);
            m_lastCpu = cpu;
            const double waited = runQueueMs();
            m_waited.push_back(waited - m_lastWaited);
            m_lastWaited = waited;
            m_last = now;
        });
    }
    ~TickRecorder()
    {
        if (m_schedstat >= 0)
            ::close(m_schedstat);
    }
    TickRecorder(const TickRecorder&) = delete;
    TickRecorder& operator=(const TickRecorder&) = delete;
    void start()
    {
        m_gaps.clear();
        m_at.clear();
        m_cpu.clear();
        m_waited.clear();
        m_lastCpu = threadCpuMs();
        m_lastWaited = runQueueMs();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    void print(const char* phase, double seconds)
    {
        std::vector<double> gaps = m_gaps;
        std::sort(gaps.begin(), gaps.end());
        const double p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
        const double max = gaps.empty() ? 0 : gaps.back();
        // The longest the GUI thread itself worked between two ticks: the part of a stall that is ours, whatever
        // else the machine runs.
        const double work = m_cpu.empty() ? 0 : *std::max_element(m_cpu.begin(), m_cpu.end());
        std::printf("%-22s %7.2f s %7zu ticks   gap p99 %6.2f ms  max %6.2f ms%s   longest GUI work %6.2f ms\n", phase,
                    seconds, gaps.size(), p99, max, max < 16.0 ? "" : " (over a frame)", work);
        if (qEnvironmentVariableIsSet("GUI_LATENCY_DETAIL")) {
            std::vector<std::size_t> order(m_gaps.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(), [&](auto a, auto b) { return m_gaps[a] > m_gaps[b]; });
            const auto busiest = std::max_element(m_cpu.begin(), m_cpu.end()) - m_cpu.begin();
            if (!m_cpu.empty())
                std::printf("    longest GUI work ends at %7.3f s\n", m_at[static_cast<std::size_t>(busiest)]);
            for (std::size_t i = 0; i < std::min<std::size_t>(8, order.size()); ++i)
                std::printf("    gap %7.2f ms ending at %7.3f s, GUI thread busy %6.2f ms of it, ready but not running %6.2f ms\n",
                            m_gaps[order[i]], m_at[order[i]], m_cpu[order[i]], m_waited[order[i]]);
        }
        std::fflush(stdout);
    }

private:
    static constexpr std::size_t kReservedTicks = 1 << 18;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_gaps;
    std::vector<double> m_at;
    std::vector<double> m_cpu;
    std::vector<double> m_waited;
    double m_lastCpu = 0;
    double m_lastWaited = 0;
    // This thread's time spent runnable but not running: a stall in which the thread waited for a processor. Read
    // only for the detailed report, so a plain run pays no extra system call per tick.
    const int m_schedstat = qEnvironmentVariableIsSet("GUI_LATENCY_DETAIL")
        ? ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)
        : -1;

    double runQueueMs() const
    {
        char text[128];
        const ssize_t n = m_schedstat < 0 ? -1 : ::pread(m_schedstat, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        text[n] = '\0';
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2)
            return 0;
        return static_cast<double>(waiting) / 1e6;
    }

    static double threadCpuMs()
    {
        timespec ts {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }
};

// What the window's frames spent their GUI-thread CPU time on, from the frame's start (its update request) to the
// items' polish, the scene-graph sync, the rendering and the flush.
class FrameProfiler {
public:
    struct Frame {
        double at = 0;
        double polish = 0;
        double sync = 0;
        double render = 0;
        double total = 0;
    };

    void watch(QQuickWindow* window)
    {
        QObject::connect(window, &QQuickWindow::afterAnimating, window, [this] { m_polished = now(); },
                         Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::beforeSynchronizing, window, [this] { m_syncStart = now(); },
                         Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::afterSynchronizing, window, [this] { m_synced = now(); },
                         Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::afterRendering, window, [this] { m_rendered = now(); },
                         Qt::DirectConnection);
    }
    // Around a frame's update request.
    void begin()
    {
        m_start = now();
        m_polished = m_syncStart = m_synced = m_rendered = -1;
    }
    // The frame just ended, when it drew anything.
    std::optional<Frame> end(double at) const
    {
        if (m_polished < 0)
            return std::nullopt;
        Frame f;
        f.at = at;
        f.polish = m_polished - m_start;
        f.sync = m_synced >= 0 && m_syncStart >= 0 ? m_synced - m_syncStart : 0;
        f.render = m_rendered >= 0 && m_synced >= 0 ? m_rendered - m_synced : 0;
        f.total = now() - m_start;
        return f;
    }
    static std::string describe(const Frame& f)
    {
        char text[160];
        std::snprintf(text, sizeof text, "frame: polish %.2f, sync %.2f, render %.2f, rest %.2f", f.polish, f.sync,
                      f.render, f.total - f.polish - f.sync - f.render);
        return text;
    }

private:
    static double now()
    {
        timespec ts {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }

    double m_start = 0;
    double m_polished = -1;
    double m_syncStart = -1;
    double m_synced = -1;
    double m_rendered = -1;
};

// The GUI thread's longest steps of a phase: each outermost event delivery (a frame, a queued call, a timer, input)
// with its CPU time, named by receiver and event type (a frame by where its time went), so that a long stall can be
// traced to what ran in it. Printed per phase: the top three, with GUI_LATENCY_DETAIL the top eight.
class ProfilingApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Step {
        double ms;
        double at;
        std::string what;
    };

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!m_on)
            return QApplication::notify(receiver, event);
        if (event->type() == QEvent::UpdateRequest && receiver->isWindowType()) {
            frames.begin();
            const bool result = QApplication::notify(receiver, event);
            if (const auto frame = frames.end(seconds())) {
                // Frames come as a timer event whose delivery sends the update request: that step is the frame.
                if (m_depth > 0)
                    m_frameInStep = frame;
                else if (frame->total > 1.0)
                    note(frame->total, FrameProfiler::describe(*frame));
            }
            return result;
        }
        if (m_depth > 0)
            return QApplication::notify(receiver, event);
        ++m_depth;
        m_frameInStep.reset();
        const Kernel kernelBefore = kernel();
        const double before = threadCpuMs();
        // Read before the delivery, which may delete the receiver.
        const char* className = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        const double spent = threadCpuMs() - before;
        --m_depth;
        if (spent > 1.0) {
            std::string what = m_frameInStep ? FrameProfiler::describe(*m_frameInStep) + ", in " : std::string();
            const Kernel kernelAfter = kernel();
            // Time in the kernel (page faults that compact memory for a huge page, a large unmapping) is a cause
            // of its own.
            char share[96];
            std::snprintf(share, sizeof share, " (kernel %.2f ms, %ld page faults)", kernelAfter.ms - kernelBefore.ms,
                          kernelAfter.faults - kernelBefore.faults);
            note(spent, what + describe(className, name, type) + share);
        }
        return result;
    }
    void start()
    {
        m_on = true;
        m_steps.clear();
        m_clock.start();
        m_phaseStart = kernel();
    }
    void printSlowest()
    {
        std::sort(m_steps.begin(), m_steps.end(), [](const Step& a, const Step& b) { return a.ms > b.ms; });
        const bool detail = qEnvironmentVariableIsSet("GUI_LATENCY_DETAIL");
        const std::size_t shown = detail ? 8 : 3;
        if (detail) {
            // Each fault a chance to wait for the kernel to reclaim or compact memory first.
            const Kernel now = kernel();
            std::printf("    GUI thread over the phase: %ld page faults, %.2f ms in the kernel\n",
                        now.faults - m_phaseStart.faults, now.ms - m_phaseStart.ms);
        }
        // With the detail, also when on the monotonic clock, to find a step in a profile recorded on that clock.
        const double origin = detail ? static_cast<double>(m_clock.msecsSinceReference()) / 1e3 : -1.0;
        for (std::size_t i = 0; i < std::min(shown, m_steps.size()); ++i) {
            std::printf("    GUI step %6.2f ms at %7.3f s: %s", m_steps[i].ms, m_steps[i].at, m_steps[i].what.c_str());
            if (origin >= 0)
                std::printf(" [monotonic %.3f s]", origin + m_steps[i].at);
            std::printf("\n");
        }
        std::fflush(stdout);
        m_on = false;
    }

    static double threadCpuMs()
    {
        timespec ts {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }

    FrameProfiler frames;

private:
    struct Kernel {
        double ms;
        long faults;
    };
    static Kernel kernel()
    {
        rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return {static_cast<double>(usage.ru_stime.tv_sec) * 1e3 + static_cast<double>(usage.ru_stime.tv_usec) / 1e3,
                usage.ru_minflt + usage.ru_majflt};
    }
    double seconds() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e9; }
    void note(double ms, std::string what) { m_steps.push_back({ms, seconds(), std::move(what)}); }

    static std::string describe(const char* className, const QString& name, int type)
    {
        std::string text = className;
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "(" + a temporary string.
        if (!name.isEmpty()) {
            text += '(';
            text += name.toStdString();
            text += ')';
        }
        switch (type) {
        case QEvent::Timer: return text + " timer";
        case QEvent::MetaCall: return text + " queued call";
        case QEvent::DeferredDelete: return text + " deferred delete";
        case QEvent::UpdateRequest: return text + " update request";
        default: return text + " event " + std::to_string(type);
        }
    }

    bool m_on = false;
    int m_depth = 0;
    std::optional<FrameProfiler::Frame> m_frameInStep;
    QElapsedTimer m_clock;
    Kernel m_phaseStart {};
    std::vector<Step> m_steps;
};

// The process's resident memory: the peak since the last reset, and now (kB).
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

// Starts a new peak: the kernel forgets the old one (Linux 4.0 and later).
void resetPeakMemory()
{
    platform::waitForLateReleases(); // trees the last phase let go of are not this one's
    std::ofstream("/proc/self/clear_refs") << "5";
}

void printPeakMemory(std::size_t entries, long baselineKb)
{
    const long peak = statusKb("VmHWM:");
    std::printf("%-22s peak %7.1f MB resident (%6.1f bytes per entry; %6.1f MB before the phase)\n", "",
                static_cast<double>(peak) / 1024, entries ? static_cast<double>(peak) * 1024 / static_cast<double>(entries) : 0.0,
                static_cast<double>(baselineKb) / 1024);
}

// Seconds since this process was launched. The kernel gives a process's start in clock ticks (10 ms here), cut
// down, which adds up to a tick to every time measured from it; a launcher that passes the wall-clock time just
// before it starts the process (GUI_LATENCY_LAUNCHED_AT, seconds since the epoch as bash's $EPOCHREALTIME gives it)
// has the times counted from there instead, its own fork and exec included.
double secondsSinceProcessStart()
{
    static const double launched = [] {
        const QByteArray given = qgetenv("GUI_LATENCY_LAUNCHED_AT").replace(',', '.'); // a locale's decimal comma
        bool ok = false;
        const double seconds = given.toDouble(&ok);
        return ok ? seconds : -1.0;
    }();
    timespec ts {};
    if (launched > 0) {
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9 - launched;
    }
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    std::size_t at = close + 2;
    for (int field = 3; field < 22; ++field)
        at = text.find(' ', at) + 1;
    const double started = std::atof(text.c_str() + at) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9 - started;
}

// GUI_LATENCY_DETAIL: when each step of a start-up was reached, from the process's start, with the page faults taken
// by then (a trap each, costly under virtualisation) and how often the GUI thread had waited.
void mark(const char* step)
{
    if (qEnvironmentVariableIsSet("GUI_LATENCY_DETAIL"))
    {
        timespec cpu {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        rusage self {};
        ::getrusage(RUSAGE_SELF, &self);
        rusage thread {};
        ::getrusage(RUSAGE_THREAD, &thread);
        std::printf("    at %7.3f s (thread CPU %7.3f s; page faults %ld, this thread's %ld; waits %ld): %s\n",
                    secondsSinceProcessStart(), static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9,
                    self.ru_minflt + self.ru_majflt, thread.ru_minflt + thread.ru_majflt, thread.ru_nvcsw, step);
    }
}

FileTreePtr completedTree(ScanStream stream)
{
    FileTreePtr tree;
    while (auto update = stream.next()) {
        if (auto* done = std::get_if<ScanCompleted>(&*update))
            tree = done->tree;
    }
    return tree;
}

const QUrl contentUrl(QStringLiteral("qrc:/qt/qml/Vostrand/MainWindow/ContentView.qml"));

// An engine with the window's QML already loading on its loader thread, as the app starts one.
struct EarlyEngine {
    std::unique_ptr<QQmlEngine> engine = QuickRuntime::makeEngine();
    QQmlComponent load {engine.get()};
    EarlyEngine() { load.loadUrl(contentUrl, QQmlComponent::Asynchronous); }
};

struct Window {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> content;
};

std::unique_ptr<Window> showContent(std::unique_ptr<QQmlEngine> engine, MainWindowController& controller,
                                    MainWindowPanes& panes, AppSettings& settings, Theme& theme)
{
    auto w = std::make_unique<Window>();
    w->engine = engine ? std::move(engine) : QuickRuntime::makeEngine();
    QQmlComponent component(w->engine.get(), contentUrl);
    mark("window's QML loaded");
    w->window = std::make_unique<QQuickWindow>();
    QuickRuntime::incubateBetweenFrames(*w->engine, *w->window);
    QuickRuntime::endHugePagesAtFirstFrame(*w->window);
    w->window->resize(1200, 800);
    w->content.reset(component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)},
         {QStringLiteral("panes"), QVariant::fromValue<QObject*>(&panes)},
         {QStringLiteral("settings"), QVariant::fromValue<QObject*>(&settings)},
         {QStringLiteral("theme"), QVariant::fromValue<QObject*>(&theme)}}));
    auto* item = qobject_cast<QQuickItem*>(w->content.get());
    if (!item) {
        std::fprintf(stderr, "window failed to load: %s\n", qPrintable(component.errorString()));
        std::exit(1);
    }
    item->setParentItem(w->window->contentItem());
    item->setSize(QSizeF(1200, 800));
    w->window->show();
    return w;
}

// Runs an event loop as the app's own (asleep in the dispatcher between events, not spinning, which would take a
// processor from the scan) until done() holds or the time is up; says whether done() held.
template <typename Done>
bool runUntil(int timeoutMs, Done done)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs the event loop until the session is no longer scanning and no load is pending (complete or failed).
bool waitForResult(const ScanSession& session, int timeoutMs)
{
    return runUntil(timeoutMs, [&] {
        const auto kind = session.scanState().kind;
        return kind == ScanState::Kind::complete || kind == ScanState::Kind::failed;
    });
}

// Runs the event loop for a while, so that what a step set off (layouts, rows, painting) happens inside the
// measured phase.
void pump(int milliseconds)
{
    runUntil(milliseconds, [] { return false; });
}

// The folder below the root with the most children (the root's rows are always open); the root when it has none.
NodeRef widestFolder(const NodeRef& root)
{
    const FileNode* widest = nullptr;
    for (const FileNode& node : root.tree()->nodes()) {
        if (!node.isRoot() && node.isDirectory() && (!widest || node.children().size() > widest->children().size()))
            widest = &node;
    }
    return root.sibling(widest ? widest : root.node());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_latency_bench TREE_FOLDER\n");
        return 2;
    }
    // As the app's launcher does (bench/gui-latency starts it with huge pages already, so that Qt's loading is not
    // measured twice).
    platform::restartWithHugePageHeap(argv);
    platform::HeapKnobs::ofThisProcess().keepLargeBlocksMapped();
    mark("main");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QTemporaryDir scratchDir;
    const QString scratchPath = qEnvironmentVariableIsSet("GUI_LATENCY_CACHE") ? qEnvironmentVariable("GUI_LATENCY_CACHE")
                                                                            : scratchDir.path();
    QDir().mkpath(scratchPath);
    const bool reopenOnly = qEnvironmentVariableIsSet("GUI_LATENCY_REOPEN_ONLY");
    ProfilingApplication app(argc, argv);
    // Start as the app does: its controls style and fonts are part of what its first picture costs.
    QuickRuntime::configure();
    auto early = std::make_unique<EarlyEngine>();
    mark("window's QML loading");
    Typography::registerFonts();
    mark("application");
    const std::string tree = QDir(QString::fromLocal8Bit(argv[1])).absolutePath().toStdString();
    const QUrl treeUrl = QUrl::fromLocalFile(QString::fromStdString(tree));

    ScanService sequential;
    TurboScanSettings turboSettings{.niceness = TurboScanSettings::kBesideAWindow};
    if (qEnvironmentVariableIsSet("GUI_LATENCY_NICENESS"))
        turboSettings.niceness = qEnvironmentVariableIntValue("GUI_LATENCY_NICENESS");
    if (qEnvironmentVariableIsSet("GUI_LATENCY_PROCESSORS"))
        turboSettings.processors = qEnvironmentVariableIntValue("GUI_LATENCY_PROCESSORS");
    TurboScanService turbo(platform::Clock::system(), [](const EngineEvent&) {}, turboSettings);
    PermissionService permissions;
    ScanCacheStore store((scratchPath + QStringLiteral("/scans")).toStdString());
    FolderChooser chooser;
    Theme theme;
    TickRecorder ticks;

    // The machine's own floor: the same ticks with nothing to do, then beside one busy thread per processor at the
    // scan's nice value. A virtual machine's processors can stop for tens of milliseconds at a time; a phase's gaps
    // read against these, and only the GUI thread's own work is the window's alone.
    const int floorSeconds = qEnvironmentVariableIsSet("GUI_LATENCY_FLOOR_SECONDS")
        ? qEnvironmentVariableIntValue("GUI_LATENCY_FLOOR_SECONDS")
        : 15;
    if (!reopenOnly && floorSeconds > 0) {
        ticks.start();
        pump(floorSeconds * 1000);
        ticks.stop();
        ticks.print("machine floor, idle", floorSeconds);
        std::atomic<bool> spinning{true};
        std::vector<std::thread> spinners;
        const int busy = turboSettings.processors > 0 ? turboSettings.processors : QThread::idealThreadCount();
        for (int i = 0; i < busy; ++i) {
            spinners.emplace_back([&spinning, niceness = turboSettings.niceness] {
                platform::lowerThisThreadsPriority(niceness);
                while (spinning.load(std::memory_order_relaxed)) {
                }
            });
        }
        ticks.start();
        pump(floorSeconds * 1000);
        ticks.stop();
        spinning = false;
        for (std::thread& spinner : spinners)
            spinner.join();
        ticks.print("machine floor, busy", floorSeconds);
    }

    // The engine alone on the same tree, for the window's scans to be compared with.
    double headlessSeconds = 0;
    long headlessGrowthKb = 0; // the headless scan's peak above what the process held before it
    if (!reopenOnly && !qEnvironmentVariableIsSet("GUI_LATENCY_SKIP_HEADLESS")) {
        resetPeakMemory();
        const long before = statusKb("VmRSS:");
        // Twice, the second timed: the first warms the kernel's caches of the tree, as a scan before it would.
        FileTreePtr scanned;
        for (int pass = 0; pass < 2; ++pass) {
            scanned.reset();
            platform::waitForLateReleases();
            const auto start = std::chrono::steady_clock::now();
            scanned = completedTree(turbo.scan(tree, {.showHidden = true, .hasFullDiskAccess = true}));
            headlessSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        if (!scanned) {
            std::fprintf(stderr, "headless scan of %s failed\n", tree.c_str());
            return 1;
        }
        std::printf("%-22s %7.2f s   %zu entries\n", "headless parallel scan", headlessSeconds, scanned->nodeCount());
        printPeakMemory(scanned->nodeCount(), before);
        headlessGrowthKb = statusKb("VmHWM:") - before;
    }

    auto runWindow = [&](const char* phase, bool useTurbo, bool launch) {
        AppSettings settings(scratchPath + QStringLiteral("/settings.json"));
        settings.setHasCompletedOnboarding(true);
        settings.setUseTurboScan(useTurbo);
        settings.setShowHiddenFiles(true);
        // As the composition root does: the launch's tree loads while the window's QML is made. Its peak (the file
        // and the nodes being laid out) counts in the reopen's.
        long launchBaseline = 0;
        if (launch) {
            resetPeakMemory();
            launchBaseline = statusKb("VmRSS:");
            store.prefetch(LocalPath::bytesFromUrl(ScanSession::reopenTarget(settings)).toStdString());
        }
        mark("settings read, prefetch asked");
        MainWindowServices services;
        services.scanService = [&](const std::string& p, ScanEntryRules::Options o) { return sequential.scan(p, o); };
        services.turboScanService = [&](const std::string& p, ScanEntryRules::Options o) { return turbo.scan(p, o); };
        services.volumeIsSSD = [](const std::string&) { return true; }; // measure the parallel engine on any disk
        services.cacheStore = &store;
        services.permissionService = &permissions;
        services.appSettings = &settings;
        services.homePath = platform::homeFolder();
        services.folderChooser = &chooser;
        // A window that scans on request shows with its onboarding due (no launch); a reopening one shows after it.
        // The context menus' services and the panes, as the composition root makes them.
        CollectorItems collectorItems(settings);
        services.collectorItems = &collectorItems;
        MainWindowController controller(std::move(services), ReviewLaunchMode::None, !launch);
        ScanSession& session = *controller.session();
        SelectionModel& selection = *controller.selection();
        FileManagerReveal reveal(UrlOpener::desktop());
        Clipboard clipboard;
        PreviewPresenter preview;
        ItemMenu itemMenu({preview, reveal, collectorItems, clipboard});
        MainWindowPanes panes({controller, settings, permissions, collectorItems, itemMenu, &theme, {},
                               &platform::Clock::system(), QByteArray::fromStdString(platform::homeFolder()),
                               VolumeSpaceSource {}, [] { return FilesystemPresentation::displayName("/"); }, nullptr});
        mark("controller and panes made");
        auto window = showContent(early ? std::move(early->engine) : nullptr, controller, panes, settings, theme);
        early.reset(); // its load handed over to the window's component
        mark("window made");
        app.frames.watch(window->window.get());
        // The first frame that shows the tree, counted from the process's start (a reopening in a fresh process).
        double firstPicture = -1;
        QObject::connect(window->window.get(), &QQuickWindow::frameSwapped, [&] {
            if (firstPicture < 0 && !session.rootNode().isNull()) {
                firstPicture = secondsSinceProcessStart();
                mark("first frame with the tree");
            }
        });
        // The sidebar's rows come a frame after the rest of the tree. Its outline is looked up once: it is also opened
        // at the end, and a search of the window's objects on every frame would be measured with the frames.
        double firstRows = -1;
        QObject* outline = window->content->findChild<QObject*>(QStringLiteral("outline"));
        QObject::connect(window->window.get(), &QQuickWindow::frameSwapped, [&] {
            if (firstRows < 0 && outline && outline->property("rows").toInt() > 0) {
                firstRows = secondsSinceProcessStart();
                mark("first frame with the sidebar's rows");
            }
        });
        // The treemap lays out and paints its picture off the GUI thread, a loading overlay standing in meanwhile:
        // the first frame after its first picture is done is when the tree is there to look at.
        double firstMap = -1;
        bool mapPainted = false;
        QObject* treemap = window->content->findChild<QObject*>(QStringLiteral("treemap"));
        if (auto* chart = treemap ? qobject_cast<MapItem*>(treemap->property("chart").value<QObject*>()) : nullptr) {
            QObject::connect(chart, &MapItem::isBuildingChanged, chart, [&, chart] {
                mapPainted = mapPainted || (!chart->isBuilding() && !session.rootNode().isNull());
            });
        }
        QObject::connect(window->window.get(), &QQuickWindow::frameSwapped, [&] {
            if (firstMap < 0 && mapPainted) {
                firstMap = secondsSinceProcessStart();
                mark("first frame with the treemap's picture");
            }
        });
        // Window creation is start-up, not the scan: measure from its first frame on.
        bool framed = false;
        QObject::connect(window->window.get(), &QQuickWindow::frameSwapped, [&] {
            if (!framed)
                mark("first frame");
            framed = true;
        });
        QObject::connect(&session, &ScanSession::rootNodeChanged, [&] {
            if (!session.rootNode().isNull())
                mark("tree installed");
        });
        runUntil(60000, [&] { return framed; });
        // Then a moment for what the window sets up lazily after its first frame.
        if (!launch)
            pump(500);
        ticks.start();
        app.start();
        if (!launch)
            resetPeakMemory();
        long baseline = launch ? launchBaseline : statusKb("VmRSS:");
        QElapsedTimer elapsed;
        elapsed.start();
        if (!launch)
            session.requestScan(treeUrl);
        const bool done = waitForResult(session, 600000);
        const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
        // What the finished tree sets off (the panes taking it, its first frames) belongs to the phase.
        pump(500);
        ticks.stop();
        if (!done || session.scanState().kind != ScanState::Kind::complete || session.rootNode().isNull()) {
            std::fprintf(stderr, "%s: no tree (%s)\n", phase, qPrintable(session.statusLine()));
            std::exit(1);
        }
        ticks.print(phase, seconds);
        app.printSlowest();
        std::printf("%-22s %s\n", "", qPrintable(session.statusLine()));
        const std::size_t entries = session.rootNode().tree()->nodeCount();
        printPeakMemory(entries, baseline);
        if (useTurbo && !launch && headlessSeconds > 0)
            std::printf("%-22s window scan %.2f s = %.2fx the headless parallel scan (%.2f s)\n", "", seconds,
                        seconds / headlessSeconds, headlessSeconds);
        if (useTurbo && !launch) {
            // A rescan in the same window, which shows the tree it has until the new one replaces it.
            store.loadInBackground(tree).waitForFinished(); // the save of the tree on show has landed
            pump(500);
            ticks.start();
            app.start();
            resetPeakMemory();
            const long holding = statusKb("VmRSS:");
            elapsed.restart();
            session.rescan();
            const bool rescanned = waitForResult(session, 600000);
            const double rescanSeconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
            pump(500);
            ticks.stop();
            if (!rescanned || session.scanState().kind != ScanState::Kind::complete) {
                std::fprintf(stderr, "rescan: no tree (%s)\n", qPrintable(session.statusLine()));
                std::exit(1);
            }
            ticks.print("rescan, parallel", rescanSeconds);
            app.printSlowest();
            printPeakMemory(entries, holding);
            std::printf("%-22s %.1f MB above the window holding its tree, where the headless scan peaks %.1f MB above "
                        "what it started with\n",
                        "", static_cast<double>(statusKb("VmHWM:") - holding) / 1024,
                        static_cast<double>(headlessGrowthKb) / 1024);
        }
        if (launch && reopenOnly)
            std::printf("%-22s first frame with the tree %.3f s after the process started (the sidebar's rows %.3f s, "
                        "the treemap's picture %.3f s)\n",
                        "", firstPicture, firstRows, firstMap);
        if (!launch)
            return;

        // The widest folder (its row is looked up later, when the sidebar has it).
        pump(1000);
        const NodeRef widest = widestFolder(session.rootNode());
        // Selecting: the widest folder, its parent, the root, a top-level folder, and back to the widest.
        ticks.start();
        app.start();
        resetPeakMemory();
        baseline = statusKb("VmRSS:");
        elapsed.restart();
        const NodeRef root = session.rootNode();
        const FileNode* above = widest->isRoot() ? root.node() : widest->parent();
        for (const FileNode* node : {widest.node(), above, root.node(), &root->children()[0], widest.node()}) {
            selection.select(root.sibling(node));
            pump(600);
        }
        ticks.stop();
        ticks.print("selecting", static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        app.printSlowest();
        printPeakMemory(entries, baseline);

        // Filtering the shown folder's items, then clearing the filter.
        ticks.start();
        app.start();
        resetPeakMemory();
        baseline = statusKb("VmRSS:");
        elapsed.restart();
        for (const char* text : {"1", "12", "123", "", "download", ""}) {
            selection.setFilterText(QString::fromLatin1(text));
            pump(600);
        }
        ticks.stop();
        ticks.print("filtering", static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        app.printSlowest();
        printPeakMemory(entries, baseline);

        // View-mode switches over the shown tree, duplicates last (its search then runs on in the background).
        ticks.start();
        app.start();
        resetPeakMemory();
        baseline = statusKb("VmRSS:");
        elapsed.restart();
        for (ViewMode mode : {ViewMode::Sunburst, ViewMode::List, ViewMode::Treemap, ViewMode::Sunburst,
                              ViewMode::Treemap, ViewMode::Duplicates, ViewMode::Treemap}) {
            settings.setViewMode(mode);
            pump(800);
        }
        ticks.stop();
        ticks.print("view-mode switches", static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        app.printSlowest();
        printPeakMemory(entries, baseline);
        // Last, as its rows keep coming in batches after the phase: the widest folder, opened in the sidebar, its
        // parents first, then the folder itself.
        if (widest->isRoot()) {
            std::printf("%-22s no folder below the root to expand\n", "expand");
            return;
        }
        const QModelIndex index = panes.folderTree()->indexOf(widest);
        if (!outline || !index.isValid()) {
            std::fprintf(stderr, "sidebar: no row for the widest folder\n");
            std::exit(1);
        }
        ticks.start();
        app.start();
        resetPeakMemory();
        baseline = statusKb("VmRSS:");
        elapsed.restart();
        QMetaObject::invokeMethod(outline, "expandToIndex", Q_ARG(QModelIndex, index));
        pump(300);
        QPoint cell;
        QMetaObject::invokeMethod(outline, "cellAtIndex", Q_RETURN_ARG(QPoint, cell), Q_ARG(QModelIndex, index));
        QMetaObject::invokeMethod(outline, "expand", Q_ARG(int, cell.y()));
        pump(1500);
        ticks.stop();
        const std::string label = "expand " + std::to_string(widest->children().size()) + " rows";
        ticks.print(label.c_str(), static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        app.printSlowest();
        printPeakMemory(entries, baseline);
        // GUI_LATENCY_GRAB=FILE.png keeps a picture of the window with the folder open (after the measurement).
        if (const QString grab = qEnvironmentVariable("GUI_LATENCY_GRAB"); !grab.isEmpty())
            window->window->grabWindow().save(grab);

    };

    if (!reopenOnly) {
        if (!qEnvironmentVariableIsSet("GUI_LATENCY_SKIP_SEQUENTIAL"))
            runWindow("scan, sequential", false, false);
        runWindow("scan, parallel", true, false);
        store.loadInBackground(tree).waitForFinished(); // the last save has landed
    }
    {
        AppSettings settings(scratchPath + QStringLiteral("/settings.json"));
        settings.setLastScanURL(treeUrl);
    }
    runWindow("reopen from the cache", true, true);
    return 0;
}
