// A process that installs crash capture and then dies the way its first argument says, so the tests can read the
// record it leaves in $XDG_STATE_HOME/Vostrand/vostrand.log.
#include "Vostrand/diagnostics/CrashCapture.h"
#include "Vostrand/diagnostics/DiagnosticFileSink.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include "Platform/SignalStack.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <grp.h>
#include <sys/mman.h>
#include <unistd.h>

using vostrand::CrashCapture;
using vostrand::DiagnosticLog;

namespace {

// A real SIGSEGV from the hardware: a store to a page that allows no access. A store through a null pointer
// would be undefined behaviour, which the sanitizer build stops at before any signal comes.
void storeToAForbiddenPage()
{
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        std::_Exit(5);
    *static_cast<volatile int*>(page) = 1;
}

__attribute__((noinline)) int recurse(volatile char* outer, long depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    frame[sizeof(frame) - 1] = outer != nullptr ? outer[0] : 0;
    if (depth == 0)
        return frame[0];
    return recurse(frame, depth - 1) + frame[sizeof(frame) - 1];
}

// Appends one line as a user who may not open the existing log file (root drops to nobody first).
int appendDenied(const char* folder)
{
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 3;
    }
    vostrand::DiagnosticFileSink sink(QString::fromLocal8Bit(folder));
    sink.append({std::chrono::system_clock::now(), QStringLiteral("info"), QStringLiteral("child"),
                 QStringLiteral("must not land")});
    sink.flush(std::chrono::seconds(5));
    return 0;
}

// Appends `count` lines "TAG SEQUENCE padding" of about 4 KiB each, one at a time, alongside another writer.
int appendLines(const char* folder, const char* tag, int count)
{
    vostrand::DiagnosticFileSink sink(QString::fromLocal8Bit(folder));
    const QString padding(4000, QLatin1Char('p'));
    for (int i = 0; i < count; ++i) {
        sink.append({std::chrono::system_clock::now(), QStringLiteral("info"), QStringLiteral("child"),
                     QStringLiteral("%1 %2 %3").arg(QLatin1String(tag)).arg(i).arg(padding)});
        sink.flush(std::chrono::seconds(5)); // one line per batch, so the two writers interleave
    }
    sink.flush(std::chrono::seconds(30));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    if (mode == "denied")
        return argc < 3 ? 2 : appendDenied(argv[2]);
    if (mode == "writer")
        return argc < 5 ? 2 : appendLines(argv[2], argv[3], std::atoi(argv[4]));

    CrashCapture::install();
    if (mode == "twice")
        CrashCapture::install();
    DiagnosticLog::shared().log(QStringLiteral("info"), QStringLiteral("child"), QStringLiteral("before crash"));

    if (mode == "segv" || mode == "twice")
        storeToAForbiddenPage();
    if (mode == "abort")
        std::abort();
    if (mode == "throw")
        throw std::runtime_error("disk on fire");
    if (mode == "throw-int")
        throw 42;
    if (mode == "overflow")
        return recurse(nullptr, std::strtol("1000000000", nullptr, 10));
    if (mode == "overflow-thread") {
        // A thread of the program's own: it takes its alternate signal stack first, as they all do.
        std::thread worker([] {
            platform::SignalStack::forThisThread();
            recurse(nullptr, std::strtol("1000000000", nullptr, 10));
        });
        worker.join();
    }
    if (mode == "sigterm") {
        DiagnosticLog::shared().fileSink().flush(std::chrono::seconds(5));
        ::raise(SIGTERM);
    }
    if (mode == "sigpipe") {
        int ends[2];
        if (::pipe(ends) != 0)
            return 4;
        ::close(ends[0]);
        const bool failed = ::write(ends[1], "x", 1) < 0;
        DiagnosticLog::shared().fileSink().flush(std::chrono::seconds(5));
        return failed ? 0 : 5;
    }
    return 2;
}
