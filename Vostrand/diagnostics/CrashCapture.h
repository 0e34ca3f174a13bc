#pragma once

#include "Vostrand/diagnostics/DiagnosticLog.h"

namespace vostrand {

// Makes a crash leave one "error" record with the category "crash" in the log file.
//
// Fatal signals (SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP) are handled on an alternate stack, so a stack
// overflow is caught too: on the installing thread and on every thread that took its own with
// platform::SignalStack::forThisThread() (the program's threads do). The handler does only async-signal-safe work:
// it waits at most one second for the file sink to finish earlier lines, formats "fatal signal SIGSEGV
// (Segmentation fault)" and the stack from backtrace_symbols_fd into a static buffer, appends it to the pre-built
// log path with write(2), then restores the default action and raises the signal again. No lock, allocation, regex
// or forwarding happens there, so that record reaches only the file. An alarm bounds the unwinder: when it has not
// returned after two seconds the record is written without the stack and the signal's default action ends the
// process.
//
// An uncaught C++ exception goes through std::set_terminate in normal context: the record names the exception's
// type and message and goes through the log like any other (redaction, ring, file, system log, error observer);
// the file is flushed for at most one second and the process aborts, which adds a SIGABRT record.
//
// SIGPIPE is ignored: a closed socket or pipe is an error of the write, not a crash.
class CrashCapture final {
public:
    // The first call installs everything; later calls do nothing. Call on the main thread, early in start-up.
    static void install(DiagnosticLog& log = DiagnosticLog::shared());
    static bool isInstalled();

    CrashCapture() = delete;
};

} // namespace vostrand
