#include "Vostrand/core/ProcessUrlOpener.h"

#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

namespace {

const QString logCategory = QStringLiteral("app");

// One opening's output on its way to the log: cut into lines, each scrubbed by the caller and logged with the
// opener's name, up to ProcessUrlOpener::maxLoggedLines of them.
class OutputLines {
public:
    OutputLines(DiagnosticLog& log, QString name, UrlOpener::Scrub scrub)
        : m_log(log)
        , m_name(std::move(name))
        , m_scrub(std::move(scrub))
    {
    }

    void append(const QByteArray& bytes)
    {
        qsizetype from = 0;
        for (;;) {
            const qsizetype newline = bytes.indexOf('\n', from);
            const qsizetype end = newline < 0 ? bytes.size() : newline;
            if (!m_overlong) {
                m_pending.append(bytes.constData() + from, end - from);
                if (m_pending.size() > ProcessUrlOpener::maxLineBytes) {
                    m_overlong = true;
                    m_pending = QByteArray();
                }
            }
            if (newline < 0)
                return;
            endLine();
            from = newline + 1;
        }
    }

    void finish()
    {
        if (!m_pending.isEmpty() || m_overlong)
            endLine();
    }

private:
    void endLine()
    {
        if (m_overlong)
            write(QStringLiteral("(a line longer than %1 bytes, not logged)").arg(ProcessUrlOpener::maxLineBytes));
        else if (m_pending.endsWith('\r') ? m_pending.size() > 1 : !m_pending.isEmpty())
            write(QString::fromLocal8Bit(m_pending.endsWith('\r') ? m_pending.chopped(1) : m_pending));
        m_pending.clear();
        m_overlong = false;
    }

    void write(const QString& line)
    {
        if (m_logged > ProcessUrlOpener::maxLoggedLines)
            return;
        const bool last = ++m_logged > ProcessUrlOpener::maxLoggedLines;
        const QString text = last ? QStringLiteral("(further output not logged)") : m_scrub ? m_scrub(line) : line;
        m_log.log(LogLevel::info, logCategory, m_name + QStringLiteral(": ") + text);
    }

    DiagnosticLog& m_log;
    const QString m_name;
    const UrlOpener::Scrub m_scrub;
    QByteArray m_pending;
    bool m_overlong = false;
    int m_logged = 0;
};

// The read end of an opener's output pipe, read as data comes until every program holding the write end has
// closed it; then it closes and deletes itself. Owned by the application object, which ends it at exit.
class OutputPipe final : public QObject {
public:
    OutputPipe(int fd, std::shared_ptr<OutputLines> lines)
        : QObject(QCoreApplication::instance())
        , m_fd(fd)
        , m_lines(std::move(lines))
        , m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    }
    ~OutputPipe() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Takes what the pipe holds now, without waiting.
    void readAvailable()
    {
        char buffer[4096];
        while (m_fd >= 0) {
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count > 0) {
                m_lines->append(QByteArray(buffer, count));
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // The end, or a read error: either way nothing more comes.
            m_notifier->setEnabled(false);
            m_lines->finish();
            ::close(std::exchange(m_fd, -1));
            deleteLater();
        }
    }

private:
    int m_fd;
    std::shared_ptr<OutputLines> m_lines;
    QSocketNotifier* m_notifier;
};

// A pipe for the opener's output whose write end is not one of the standard descriptors (the child's dup2 onto
// them must not be a no-op that keeps close-on-exec); both ends close on exec.
bool outputPipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    if (fds[1] > STDERR_FILENO)
        return true;
    const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fds[1]);
    if (moved < 0) {
        ::close(fds[0]);
        return false;
    }
    fds[1] = moved;
    return true;
}

QProcess* startOpener(const ProcessUrlOpener::Command& command, const QString& name, const QUrl& url,
                      DiagnosticLog& log, UrlOpener::Scrub scrub, UrlOpener::Finished finished)
{
    auto lines = std::make_shared<OutputLines>(log, name, std::move(scrub));
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(command.program);
    process->setArguments(ProcessUrlOpener::argumentsFor(command, url));
    process->setStandardInputFile(QProcess::nullDevice());
    int fds[2] = {-1, -1};
    QPointer<OutputPipe> pipe;
    if (outputPipe(fds)) {
        // Qt leaves forwarded channels alone; the modifier then points both at the pipe, in the child only.
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        const int writeEnd = fds[1];
        process->setChildProcessModifier([writeEnd] {
            ::dup2(writeEnd, STDOUT_FILENO);
            ::dup2(writeEnd, STDERR_FILENO);
        });
        pipe = new OutputPipe(fds[0], lines);
    } else {
        // Dropped rather than printed where it could show the URL.
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }

    auto done = std::make_shared<UrlOpener::Finished>(std::move(finished));
    // What the opener printed is logged before its outcome is told, so the log reads in order.
    const auto report = [process, pipe, done](bool opened, const QString& how) {
        if (pipe)
            pipe->readAvailable();
        if (const UrlOpener::Finished finish = std::exchange(*done, nullptr))
            finish({opened, how});
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::errorOccurred, process, [process, name, report](QProcess::ProcessError error) {
        // A crash also ends in finished(); only a failed start ends here alone.
        if (error == QProcess::FailedToStart)
            report(false, name + QStringLiteral(" could not be started: ") + process->errorString());
    });
    QObject::connect(process, &QProcess::finished, process,
                     [name, report](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             report(false, name + QStringLiteral(" crashed"));
                         else
                             report(exitCode == 0, name + QStringLiteral(" exited with status ")
                                                       + QString::number(exitCode));
                     });
    process->start();
    // The child has its copies now; ours would keep the pipe from ever ending.
    if (fds[1] >= 0)
        ::close(fds[1]);
    return process;
}

// The program `name` stands for, if it exists: a path as it is, a bare name looked up on `path` (never on our own
// PATH when the environment has none).
std::optional<QString> findProgram(const QString& name, const QStringList& path)
{
    if (name.startsWith(QLatin1Char('/'))) {
        const QFileInfo file(name);
        if (file.isFile() && file.isExecutable())
            return name;
        return std::nullopt;
    }
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || path.isEmpty())
        return std::nullopt;
    const QString found = QStandardPaths::findExecutable(name, path);
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

} // namespace

std::optional<ProcessUrlOpener::Command> ProcessUrlOpener::desktopCommand(const QProcessEnvironment& environment)
{
    const QStringList path = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (const auto opener = findProgram(QStringLiteral("xdg-open"), path))
        return Command{*opener, {}};
    QStringList browsers = environment.value(QStringLiteral("BROWSER")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    browsers << QStringLiteral("x-www-browser") << QStringLiteral("sensible-browser");
    for (const QString& browser : browsers) {
        QStringList words = QProcess::splitCommand(browser);
        if (words.isEmpty())
            continue;
        if (const auto program = findProgram(words.takeFirst(), path))
            return Command{*program, words};
    }
    return std::nullopt;
}

QStringList ProcessUrlOpener::argumentsFor(const Command& command, const QUrl& url)
{
    // The encoded form, as xdg-open is given it: no blanks, quotes or other characters a program could split on.
    const QString encoded = QString::fromLatin1(url.toEncoded());
    QStringList arguments;
    bool placed = false;
    for (const QString& argument : command.arguments) {
        QString expanded;
        for (qsizetype at = 0; at < argument.size(); ++at) {
            const QChar next = at + 1 < argument.size() ? argument.at(at + 1) : QChar();
            if (argument.at(at) == QLatin1Char('%') && next == QLatin1Char('s')) {
                expanded += encoded;
                placed = true;
                ++at;
            } else if (argument.at(at) == QLatin1Char('%') && next == QLatin1Char('%')) {
                expanded += QLatin1Char('%');
                ++at;
            } else {
                expanded += argument.at(at);
            }
        }
        arguments << expanded;
    }
    if (!placed)
        arguments << encoded;
    return arguments;
}

ProcessUrlOpener::ProcessUrlOpener(QString program)
    : ProcessUrlOpener(std::move(program), DiagnosticLog::shared())
{
}

ProcessUrlOpener::ProcessUrlOpener(QString program, DiagnosticLog& log)
    : ProcessUrlOpener(program.isEmpty() ? std::nullopt : std::optional<Command>(Command{std::move(program), {}}), log)
{
}

ProcessUrlOpener::ProcessUrlOpener(std::optional<Command> command, DiagnosticLog& log)
    : m_command(std::move(command))
    , m_log(log)
{
}

QString ProcessUrlOpener::name() const
{
    return m_command ? QFileInfo(m_command->program).fileName() : QStringLiteral("no opener");
}

bool ProcessUrlOpener::openUrl(const QUrl& url)
{
    if (!m_command || !url.isValid() || url.scheme().isEmpty())
        return false;
    // Started is all this call can tell.
    return startOpener(*m_command, name(), url, m_log, {}, {})->waitForStarted();
}

void ProcessUrlOpener::openOrReport(const QUrl& url, Failed failed)
{
    open(url, [failed = std::move(failed)](bool opened) {
        if (!opened && failed)
            failed();
    });
}

void ProcessUrlOpener::open(const QUrl& url, Finished finished, Scrub scrub)
{
    if (!m_command || !url.isValid() || url.scheme().isEmpty()) {
        // A URL without a scheme could pass for one of the program's options.
        const QString how = m_command ? name() + QStringLiteral(" refused a URL without a scheme")
                                      : QString::fromUtf16(noProgramText);
        if (finished)
            finished({false, how});
        return;
    }
    startOpener(*m_command, name(), url, m_log, std::move(scrub), std::move(finished));
}

void ProcessUrlOpener::open(const QUrl& url, std::function<void(bool opened)> finished)
{
    open(url, [finished = std::move(finished)](const Outcome& outcome) {
        if (finished)
            finished(outcome.opened);
    }, {});
}

} // namespace vostrand
