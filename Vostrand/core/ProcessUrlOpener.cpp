#include "Vostrand/core/ProcessUrlOpener.h"

#include "Platform/DetachedLaunch.h"
#include "Platform/LocalPath.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vostrand {

namespace {

const QString logCategory = QStringLiteral("app");

// Every spelling of a URL a program may print, each with what stands for it in the log, longest first so that no
// shorter one takes a piece of a longer one.
using Spellings = QList<std::pair<QString, QString>>;

// What stands for `url` in the log: its scheme and host (and port), the rest redacted.
QString redactedUrl(const QUrl& url)
{
    if (url.isLocalFile())
        return QStringLiteral("file://<redacted-path>");
    if (url.host().isEmpty())
        return url.scheme() + QStringLiteral(":<redacted>");
    return url.scheme() + QStringLiteral("://") + url.host(QUrl::FullyEncoded)
           + (url.port() >= 0 ? QLatin1Char(':') + QString::number(url.port()) : QString())
           + QStringLiteral("/<redacted>");
}

Spellings spellingsOf(const QUrl& url)
{
    Spellings spellings;
    const auto add = [&spellings](const QString& spelling, const QString& replacement) {
        // The root folder alone ("/") names nothing, and cutting every slash would garble the line.
        if (spelling.size() > 1 && std::none_of(spellings.begin(), spellings.end(),
                                                [&](const auto& known) { return known.first == spelling; }))
            spellings.append({spelling, replacement});
    };
    const bool local = url.isLocalFile();
    const QString replacement = redactedUrl(url);
    const QByteArray encoded = url.toEncoded();
    add(QString::fromLatin1(encoded), replacement);
    add(QString::fromLocal8Bit(QByteArray::fromPercentEncoding(encoded)), replacement);
    add(QUrl::fromPercentEncoding(encoded), replacement);
    add(url.toString(), replacement);
    add(url.toDisplayString(), replacement);
    if (local) {
        const QString path = QStringLiteral("<redacted-path>");
        const QByteArray bytes = LocalPath::bytesFromUrl(url);
        add(QString::fromLocal8Bit(bytes), path);
        add(QString::fromUtf8(bytes), path);
        add(url.path(QUrl::FullyEncoded), path);
        add(url.path(QUrl::PrettyDecoded), path);
    }
    std::stable_sort(spellings.begin(), spellings.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return spellings;
}

// Takes the spellings out of `text` left to right into `out`, at each place the longest that stands there, and
// returns how much of `text` it has passed. Unless `whole`, it stops where the rest could be the start of a spelling
// that text still to come completes: a name may hold a line break, so a spelling may run over several lines.
qsizetype takeSpellingsOut(QStringView text, const Spellings& spellings, bool whole, QString& out)
{
    qsizetype at = 0;
    while (at < text.size()) {
        const QStringView rest = text.mid(at);
        const std::pair<QString, QString>* found = nullptr;
        bool undecided = false;
        for (const auto& spelling : spellings) {
            if (rest.startsWith(spelling.first)) {
                found = &spelling;
                break;
            }
            // A longer spelling may still come true: no shorter one is taken before it is decided.
            if (!whole && rest.size() < spelling.first.size() && QStringView(spelling.first).startsWith(rest)) {
                undecided = true;
                break;
            }
        }
        if (undecided)
            break;
        if (found) {
            out += found->second;
            at += found->first.size();
        } else {
            out += text.at(at++);
        }
    }
    return at;
}

QString without(const QString& text, const Spellings& spellings)
{
    QString out;
    takeSpellingsOut(text, spellings, true, out);
    return out;
}

// One opening's output on its way to the log: cut into pieces at every line end it prints (\n, \r\n or a lone \r),
// each scrubbed by the caller and joined again with its line end as printed; the URL handed over taken out of that
// text (across line ends: a name may hold one, \r\n too); only then cut into log lines, the line ends dropped, and
// logged with the opener's name, up to ProcessUrlOpener::maxLoggedLines of them. After that nothing more is decoded
// or searched: full() tells the reader to drain the rest unread.
class OutputLines {
public:
    OutputLines(DiagnosticLog& log, QString name, UrlOpener::Scrub scrub, const QUrl& url)
        : m_log(log)
        , m_name(std::move(name))
        , m_scrub(std::move(scrub))
        , m_spellings(spellingsOf(url))
    {
    }

    // Nothing more will be logged.
    bool full() const { return m_logged > ProcessUrlOpener::maxLoggedLines; }

    void append(const char* bytes, qsizetype size)
    {
        qsizetype from = 0;
        while (!full()) {
            const auto* found = std::find_if(bytes + from, bytes + size, [](char c) { return c == '\n' || c == '\r'; });
            const qsizetype end = found - bytes;
            if (!m_overlong) {
                m_pending.append(bytes + from, end - from);
                if (m_pending.size() > ProcessUrlOpener::maxLineBytes) {
                    m_overlong = true;
                    m_pending = QByteArray();
                }
            }
            if (end == size)
                break;
            endLine(QChar::fromLatin1(bytes[end]));
            // A line at a time, so that the cap stops the work as soon as it is reached.
            writeLines(false);
            from = end + 1;
        }
        if (!full())
            writeLines(false);
    }

    void finish()
    {
        if (full())
            return;
        if (!m_pending.isEmpty() || m_overlong)
            endLine({});
        writeLines(true);
        if (!m_written.isEmpty())
            write(std::exchange(m_written, QString()));
    }

private:
    // A piece of the output, scrubbed by the caller, joins the text the URL is taken out of with the line end that
    // ended it (none at the output's end).
    void endLine(QChar lineEnd)
    {
        if (m_overlong)
            m_text += QStringLiteral("(a line longer than %1 bytes, not logged)").arg(ProcessUrlOpener::maxLineBytes);
        else if (!m_pending.isEmpty())
            m_text += scrubbed(QString::fromLocal8Bit(m_pending));
        if (!lineEnd.isNull())
            m_text += lineEnd;
        m_pending.clear();
        m_overlong = false;
    }

    QString scrubbed(const QString& line) const { return m_scrub ? m_scrub(line) : line; }

    // Takes the URL out of the text as far as it can be decided, and logs every line that is whole. A \r at the
    // end waits for what follows it unless the output has ended: with a \n it is one line end.
    void writeLines(bool end)
    {
        m_text.remove(0, takeSpellingsOut(m_text, m_spellings, end, m_written));
        qsizetype from = 0;
        for (qsizetype at = 0; at < m_written.size() && !full(); ++at) {
            const QChar c = m_written.at(at);
            if (c != u'\n' && c != u'\r')
                continue;
            if (c == u'\r' && at + 1 == m_written.size() && !end)
                break;
            write(m_written.mid(from, at - from));
            if (c == u'\r' && at + 1 < m_written.size() && m_written.at(at + 1) == u'\n')
                ++at;
            from = at + 1;
        }
        if (full()) {
            m_pending = QByteArray();
            m_text = QString();
            m_written = QString();
            return;
        }
        m_written.remove(0, from);
    }

    void write(const QString& line)
    {
        if (line.isEmpty() || full())
            return;
        const bool last = ++m_logged > ProcessUrlOpener::maxLoggedLines;
        const QString text = last ? QStringLiteral("(further output not logged)") : line;
        m_log.log(LogLevel::info, logCategory, m_name + QStringLiteral(": ") + text);
    }

    DiagnosticLog& m_log;
    const QString m_name;
    const UrlOpener::Scrub m_scrub;
    const Spellings m_spellings;
    QByteArray m_pending;   // the piece being read, as printed
    bool m_overlong = false;
    QString m_text;         // pieces scrubbed by the caller with their line ends, the URL not yet taken out
    QString m_written;      // the URL taken out, not yet a whole line
    int m_logged = 0;
};

// An opener's output pipe, read as data comes until every program holding its write end has closed it; then it
// releases the pipe and deletes itself. Owned by the application object, which ends it at exit: from then on the
// launch's keeper drains what the programs still print (platform::DetachedLaunch).
class OutputReader final : public QObject {
public:
    static constexpr qsizetype maxBytesPerRead = 64 * 1024;

    OutputReader(platform::DetachedLaunch::OutputPipe pipe, std::shared_ptr<OutputLines> lines)
        : QObject(QCoreApplication::instance())
        , m_pipe(std::move(pipe))
        , m_lines(std::move(lines))
        , m_notifier(new QSocketNotifier(m_pipe.readEnd(), QSocketNotifier::Read, this))
    {
        ::fcntl(m_pipe.readEnd(), F_SETFL, ::fcntl(m_pipe.readEnd(), F_GETFL) | O_NONBLOCK);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { readAvailable(); });
    }

    platform::DetachedLaunch::OutputPipe& pipe() { return m_pipe; }

    // Takes what the pipe holds now, without waiting, up to maxBytesPerRead: a program that prints on and on (a
    // chatty browser) must not hold the GUI thread; the notifier fires again for the rest once the event loop is
    // back. Once nothing more is logged, what comes is drained unread.
    void readAvailable()
    {
        char buffer[16 * 1024];
        qsizetype taken = 0;
        while (m_pipe.readEnd() >= 0 && taken < maxBytesPerRead) {
            const ssize_t count = ::read(m_pipe.readEnd(), buffer, sizeof buffer);
            if (count > 0) {
                taken += count;
                if (!m_lines->full())
                    m_lines->append(buffer, count);
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // The end, or a read error: either way nothing more comes.
            return handOver();
        }
    }

    // We read no more: what was read is logged, and from here on the launch's keeper drains what comes.
    void handOver()
    {
        if (m_pipe.readEnd() < 0)
            return;
        m_notifier->setEnabled(false);
        m_lines->finish();
        m_pipe.release();
        deleteLater();
    }

private:
    platform::DetachedLaunch::OutputPipe m_pipe;
    std::shared_ptr<OutputLines> m_lines;
    QSocketNotifier* m_notifier;
};

QString outcomeText(const QString& name, const platform::DetachedLaunch::Outcome& outcome)
{
    using End = platform::DetachedLaunch::End;
    switch (outcome.end) {
    case End::running:
        return name + QStringLiteral(" started and is running");
    case End::exited:
        return name + QStringLiteral(" exited with status ") + QString::number(outcome.detail);
    case End::signalled:
        return name + QStringLiteral(" crashed (signal ") + QString::number(outcome.detail) + QLatin1Char(')');
    case End::notStarted:
        break;
    }
    return name + QStringLiteral(" could not be started: ") + QString::fromLocal8Bit(std::strerror(outcome.detail));
}

// What the log may say was to be opened: a web page's scheme and host, never its path or query; "a folder" or "a
// file" for a local one.
QString whatWasOpened(const QUrl& url)
{
    if (url.isLocalFile())
        return QFileInfo(url.toLocalFile()).isDir() ? QStringLiteral("a folder") : QStringLiteral("a file");
    return redactedUrl(url);
}

// The one warning of a failed opening, whoever asked for it.
void logFailure(DiagnosticLog& log, const QUrl& url, const QString& how)
{
    log.log(LogLevel::warn, logCategory,
            QStringLiteral("Could not open ") + whatWasOpened(url) + QStringLiteral(": ") + how);
}

bool endedWell(const platform::DetachedLaunch::Outcome& outcome)
{
    return outcome.end == platform::DetachedLaunch::End::exited && outcome.detail == 0;
}

void startOpener(const ProcessUrlOpener::Command& command, const QString& name, const QUrl& url,
                 std::chrono::milliseconds grace, std::chrono::milliseconds failureWindow, DiagnosticLog& log,
                 UrlOpener::Scrub scrub, UrlOpener::Finished finished)
{
    QPointer<OutputReader> reader;
    // Without a pipe its output is dropped rather than printed where it could show the URL.
    if (auto pipe = platform::DetachedLaunch::OutputPipe::open()) {
        reader = new OutputReader(std::move(*pipe), std::make_shared<OutputLines>(log, name, std::move(scrub), url));
        // Past the window nothing of the opening is ours to watch, its output included.
        QTimer::singleShot(failureWindow, reader, [reader] { reader->handOver(); });
    }
    QList<QByteArray> arguments;
    for (const QString& argument : ProcessUrlOpener::argumentsFor(command, url))
        arguments << argument.toLocal8Bit();
    // The log is the application's, which outlives every opening; the callbacks never outlive the application. What
    // was opened is looked at only when it failed: an opening that works asks nothing more of the file system here.
    const auto failed = [&log, url, finished](const QString& how) {
        logFailure(log, url, how);
        if (finished)
            finished({false, how});
    };
    platform::DetachedLaunch::start(
        QFile::encodeName(command.program), arguments, reader ? &reader->pipe() : nullptr, grace,
        [reader, name, finished, failed](const platform::DetachedLaunch::Outcome& outcome) {
            // What the program printed is logged before its outcome is told, so the log reads in order.
            if (reader)
                reader->readAvailable();
            if (outcome.end != platform::DetachedLaunch::End::running && !endedWell(outcome))
                failed(outcomeText(name, outcome));
            else if (finished)
                finished({true, outcomeText(name, outcome)});
        },
        // It counted as opened; an end with a failure within the window says it was not (an opener whose last try
        // failed, a browser that could not show the page).
        [reader, name, failed](const platform::DetachedLaunch::Outcome& outcome) {
            if (reader)
                reader->readAvailable();
            if (!endedWell(outcome))
                failed(outcomeText(name, outcome) + QStringLiteral(" after it had started"));
        },
        failureWindow);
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
        return Command{*opener, {}, Command::Kind::desktopOpener};
    QStringList browsers = environment.value(QStringLiteral("BROWSER")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    browsers << QStringLiteral("x-www-browser") << QStringLiteral("sensible-browser");
    for (const QString& browser : browsers) {
        QStringList words = QProcess::splitCommand(browser);
        if (words.isEmpty())
            continue;
        if (const auto program = findProgram(words.takeFirst(), path))
            return Command{*program, words, Command::Kind::webBrowser};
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

QString ProcessUrlOpener::withoutUrl(const QString& line, const QUrl& url)
{
    return without(line, spellingsOf(url));
}

QString ProcessUrlOpener::refusal(const QUrl& url) const
{
    if (!m_command)
        return QString::fromUtf16(noProgramText);
    // A URL without a scheme could pass for one of the program's options.
    if (!url.isValid() || url.scheme().isEmpty())
        return name() + QStringLiteral(" refused a URL without a scheme");
    // A folder is for a file manager: a browser would show a bare listing with nothing selected. Other links
    // (mailto:) it may hand on to a program of the user's choice.
    if (m_command->kind == Command::Kind::webBrowser && url.isLocalFile())
        return name() + QStringLiteral(" is a web browser, which is given no local file or folder");
    return {};
}

bool ProcessUrlOpener::openUrl(const QUrl& url)
{
    if (const QString refused = refusal(url); !refused.isEmpty()) {
        logFailure(m_log, url, refused);
        return false;
    }
    // Whether it can start is all this call can tell; a program that then fails is in the log.
    const QFileInfo program(m_command->program);
    if (!program.isFile() || !program.isExecutable()) {
        logFailure(m_log, url, name() + QStringLiteral(" is not an executable file"));
        return false;
    }
    // The opener logs its failure, within the grace or later, as it does for every opening.
    startOpener(*m_command, name(), url, m_grace, failureWindow(), m_log, {}, {});
    return true;
}

void ProcessUrlOpener::openOrReport(const QUrl& url, Failed failed)
{
    // A failure comes once at most: within the grace, or after a start that counted as opened.
    open(url, [failed = std::move(failed)](bool opened) {
        if (!opened && failed)
            failed();
    });
}

void ProcessUrlOpener::open(const QUrl& url, Finished finished, Scrub scrub)
{
    if (const QString refused = refusal(url); !refused.isEmpty()) {
        logFailure(m_log, url, refused);
        if (finished)
            finished({false, refused});
        return;
    }
    startOpener(*m_command, name(), url, m_grace, failureWindow(), m_log, std::move(scrub), std::move(finished));
}

void ProcessUrlOpener::open(const QUrl& url, std::function<void(bool opened)> finished)
{
    open(url, [finished = std::move(finished)](const Outcome& outcome) {
        if (finished)
            finished(outcome.opened);
    }, {});
}

} // namespace vostrand
