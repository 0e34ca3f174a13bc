/*
 * Turns termination signals into an ordinary quit on the thread of the event loop. The handler
 * writes one byte to a pipe, a socket notifier wakes on it, and the quit callback runs outside
 * signal context. The pipe and the pending flag are shared by the whole process, so one instance
 * owns them at a time.
 */
#include "Vostrand/shell/QuitOnTermination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_pending = 0;

void onSignal(int number)
{
    if (g_pending) {
        // Asked again while the first quit runs: end now.
        ::signal(number, SIG_DFL);
        ::raise(number);
        // The raised signal is blocked while its own handler runs; the default action takes it
        // once this returns.
        return;
    }
    g_pending = 1;
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void restoreDefaults()
{
    for (int number : kSignals)
        ::signal(number, SIG_DFL);
}

} // namespace

QuitOnTermination::QuitOnTermination(std::function<void()> quit, QObject* parent)
    : QObject(parent)
    , m_quit(quit ? std::move(quit) : [] { QCoreApplication::quit(); })
{
    // A second instance gets no notifier, so its destructor leaves the first one's pipe and
    // handlers alone.
    if (g_pipe[0] >= 0)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    g_pending = 0;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitOnTermination::readSignal);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (int number : kSignals)
        m_installed = ::sigaction(number, &action, nullptr) == 0 && m_installed;
    if (!m_installed)
        restoreDefaults();
}

QuitOnTermination::~QuitOnTermination()
{
    if (!m_notifier)
        return;
    // Handlers go first, so none can write to a closed descriptor.
    restoreDefaults();
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitOnTermination::readSignal()
{
    char bytes[16];
    while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    m_quit();
}

} // namespace vostrand
