#include "Vostrand/diagnostics/CrashCapture.h"

#include "Platform/FileSystem.h"
#include "Platform/SignalStack.h"

#include "Platform/IsoTimestamp.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include <cerrno>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

namespace vostrand {

namespace {

struct FatalSignal {
    int number;
    const char* name;
    const char* description;
};

constexpr FatalSignal fatalSignals[] = {
    {SIGABRT, "SIGABRT", "Aborted"},
    {SIGILL, "SIGILL", "Illegal instruction"},
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGTRAP, "SIGTRAP", "Trace/breakpoint trap"},
};

constexpr int maxFrames = 64;
// How long the unwinder may take before the record is written without the stack.
constexpr unsigned unwindSeconds = 2;

// Everything the signal handler touches is prepared by install() and lives in static storage.
std::atomic<bool> g_installed{false};
DiagnosticLog* g_log = nullptr;
char g_logPath[PATH_MAX] = {};
const DiagnosticFileSink::Progress* g_sinkProgress = nullptr;
int g_symbolPipe[2] = {-1, -1};
std::atomic<pid_t> g_handlingThread{0};
// The record in progress: idle, waiting for the unwinder, or written (by the handler or by the unwind alarm).
enum RecordStage : int { idle, unwinding, written };
std::atomic<int> g_recordStage{idle};
std::atomic<int> g_crashSignal{0};
std::size_t g_headerSize = 0;
void* g_frames[maxFrames];
char g_line[32 * 1024];
char g_symbols[16 * 1024];

// A bounded append into g_line that always leaves room for the closing line feed.
class LineBuffer {
public:
    void add(const char* text, std::size_t length)
    {
        for (std::size_t i = 0; i < length && m_size < sizeof(g_line) - 1; ++i)
            g_line[m_size++] = text[i];
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    // One byte of a stack line, escaped the way the log file escapes messages.
    void addEscaped(char c)
    {
        static constexpr char hex[] = "0123456789abcdef";
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            add("\\\\", 2);
        } else if (byte < 0x20 || byte == 0x7f) {
            const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
            add(escaped, sizeof(escaped));
        } else {
            add(&c, 1);
        }
    }
    std::size_t size() const { return m_size; }
    std::size_t finish()
    {
        g_line[m_size++] = '\n';
        return m_size;
    }

private:
    std::size_t m_size = 0;
};

const FatalSignal* findSignal(int number)
{
    for (const FatalSignal& signal : fatalSignals) {
        if (signal.number == number)
            return &signal;
    }
    return nullptr;
}

void sleepMillis(long millis)
{
    timespec pause{millis / 1000, (millis % 1000) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Lets the sink finish the lines queued before the crash, so the record lands after them; at most one second.
void waitForSink(pid_t self)
{
    if (g_sinkProgress == nullptr || g_sinkProgress->workerThread.load() == self)
        return;
    const std::uint64_t target = g_sinkProgress->queued.load();
    for (int i = 0; i < 1000 && g_sinkProgress->done.load() < target; ++i)
        sleepMillis(1);
}

// Where a frame's module name starts: after the last "/" before the symbol part, so that folder names (a user's
// home among them) stay out of records that bypass redaction.
std::size_t moduleNameStart(const char* frame, std::size_t length)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < length && frame[i] != '(' && frame[i] != '['; ++i) {
        if (frame[i] == '/')
            start = i + 1;
    }
    return start;
}

void addStack(LineBuffer& line)
{
    if (g_symbolPipe[0] < 0)
        return;
    while (::read(g_symbolPipe[0], g_symbols, sizeof(g_symbols)) > 0) {
    }
    const int count = ::backtrace(g_frames, maxFrames);
    ::backtrace_symbols_fd(g_frames, count, g_symbolPipe[1]);
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(g_symbolPipe[0], g_symbols + size, sizeof(g_symbols) - size);
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    for (std::size_t begin = 0; begin < size;) {
        std::size_t end = begin;
        while (end < size && g_symbols[end] != '\n')
            ++end;
        line.add("\\n  ", 4);
        for (std::size_t i = begin + moduleNameStart(g_symbols + begin, end - begin); i < end; ++i)
            line.addEscaped(g_symbols[i]);
        begin = end + 1;
    }
}

int openLog()
{
    return ::open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The unwinder can hang (a lock held by the crashed thread, a corrupt stack): an alarm bounds it. Whoever moves the
// stage from "unwinding" to "written" first writes the record: the handler with the stack, or the alarm without it.
void writeSignalRecord(const FatalSignal& signal)
{
    if (g_logPath[0] == '\0')
        return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[IsoTimestamp::length];
    IsoTimestamp::formatMillis(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000, stamp);

    LineBuffer line;
    line.add(stamp, sizeof(stamp));
    line.add(" [error] crash: fatal signal ");
    line.add(signal.name);
    line.add(" (");
    line.add(signal.description);
    line.add(")");
    g_headerSize = line.size();
    g_crashSignal.store(signal.number);
    g_recordStage.store(unwinding);
    ::alarm(unwindSeconds);
    addStack(line);
    ::alarm(0);
    const std::size_t size = line.finish();
    if (g_recordStage.exchange(written) != unwinding)
        return;

    const int fd = openLog();
    if (fd < 0)
        return;
    platform::writeAll(fd, g_line, size);
    ::close(fd);
}

void restoreDefault(int number)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
}

// The unwinder did not return in time: write the record without its stack and end the process with the crash's own
// signal (its default action). Outside a crash, SIGALRM keeps its default action too.
void onUnwindTimeout(int number)
{
    if (g_recordStage.exchange(written) != unwinding) {
        restoreDefault(number);
        ::raise(number);
        return;
    }
    static constexpr char unavailable[] = "\\n  <stack unavailable: the unwinder did not return>\n";
    const int fd = openLog();
    if (fd >= 0) {
        platform::writeAll(fd, g_line, g_headerSize);
        platform::writeAll(fd, unavailable, sizeof(unavailable) - 1);
        ::close(fd);
    }
    const int crash = g_crashSignal.load();
    restoreDefault(crash);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, crash);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(crash);
}

void restoreDefaultAndRaise(int number)
{
    restoreDefault(number);
    ::raise(number);
}

void onFatalSignal(int number)
{
    const int savedErrno = errno;
    const pid_t self = ::gettid();
    pid_t expected = 0;
    if (!g_handlingThread.compare_exchange_strong(expected, self)) {
        // Another thread is writing its record: give it time to finish before this one ends the process.
        if (expected != self)
            sleepMillis(2000);
        restoreDefaultAndRaise(number);
        errno = savedErrno;
        return;
    }
    if (const FatalSignal* signal = findSignal(number)) {
        waitForSink(self);
        writeSignalRecord(*signal);
    }
    restoreDefaultAndRaise(number);
    errno = savedErrno;
}

QString demangled(const char* name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

QString describeCurrentException()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return QStringLiteral("terminate called without an active exception");
    QString reason;
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& error) {
        reason = QString::fromUtf8(error.what());
    } catch (...) {
    }
    if (reason.isEmpty())
        reason = QStringLiteral("<no reason>");
    return QStringLiteral("uncaught C++ exception type=") + demangled(type->name()) + QStringLiteral(" reason=")
        + reason;
}

QString currentStack()
{
    void* frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
    QString out;
    for (int i = 0; symbols && i < count; ++i) {
        const char* frame = symbols.get()[i];
        const std::size_t length = std::strlen(frame);
        const std::size_t start = moduleNameStart(frame, length);
        out += QStringLiteral("\n  ") + QString::fromLocal8Bit(frame + start, static_cast<qsizetype>(length - start));
    }
    return out;
}

[[noreturn]] void onTerminate()
{
    static std::atomic<bool> entered{false};
    if (!entered.exchange(true) && g_log != nullptr) {
        try {
            g_log->log(QStringLiteral("error"), QStringLiteral("crash"), describeCurrentException() + currentStack());
            g_log->fileSink().flush(std::chrono::seconds(1));
        } catch (...) {
        }
    }
    std::abort();
}

} // namespace

void CrashCapture::install(DiagnosticLog& log)
{
    bool expected = false;
    if (!g_installed.compare_exchange_strong(expected, true))
        return;
    g_log = &log;
    DiagnosticFileSink& sink = log.fileSink();
    g_sinkProgress = &sink.progress();
    if (!sink.logPath().empty() && sink.logPath().size() < sizeof(g_logPath)) {
        std::memcpy(g_logPath, sink.logPath().c_str(), sink.logPath().size() + 1);
        sink.prepareFolder();
    }
    if (::pipe2(g_symbolPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_symbolPipe[0] = g_symbolPipe[1] = -1;
    // The first backtrace() loads the unwinder (dlopen, malloc): do it now rather than inside a handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);

    platform::SignalStack::forThisThread();

    std::set_terminate(onTerminate);
    for (const FatalSignal& signal : fatalSignals) {
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal.number, &action, nullptr);
    }
    struct sigaction timeout {};
    timeout.sa_handler = onUnwindTimeout;
    timeout.sa_flags = SA_ONSTACK;
    sigemptyset(&timeout.sa_mask);
    ::sigaction(SIGALRM, &timeout, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

bool CrashCapture::isInstalled()
{
    return g_installed.load();
}

} // namespace vostrand
