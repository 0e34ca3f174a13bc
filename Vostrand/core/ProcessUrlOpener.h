#pragma once

#include "Vostrand/core/UrlOpener.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vostrand {

class DiagnosticLog;

// Opens URLs with a program run as a child and watched to its end: the desktop's opener (xdg-open), or where it is
// missing a web browser (desktopCommand()). An opener that exits non-zero or crashes has failed, as one that cannot
// be started has; with no program at all, every opening fails at once.
//
// The program's own output (its standard output and error) goes to the application's log, a line at a time,
// scrubbed by the caller and then redacted by the log; never to our own standard error: xdg-open prints the whole
// URL when it fails, a browser may print its argument, and a sign-in page's URL carries its flow's state, nonce and
// challenge. A browser the opener starts may inherit that output and keep it open after the opener has ended, so it
// is read until the last program holding it closes it (a closed pipe would kill such a browser with SIGPIPE at its
// next line). At most maxLoggedLines lines of one opening are logged. The URL is always one argument of its own (or
// part of one), never text a shell reads.
//
// A child still running when the application object goes is killed with it (in xdg-open's generic mode it waits for
// the browser it started, which carries on).
//
// GUI thread only.
class ProcessUrlOpener final : public UrlOpener {
public:
    static constexpr int maxLoggedLines = 20;
    // A longer line is not logged at all: a cut could keep part of a secret that no rule recognises any more.
    static constexpr qsizetype maxLineBytes = 4096;

    // A program that opens URLs and how it is called: in `arguments`, "%s" stands for the URL and "%%" for a "%";
    // when none of them holds "%s", the URL comes after them as an argument of its own.
    struct Command {
        QString program; // a path
        QStringList arguments;
        bool operator==(const Command&) const = default;
    };

    // The desktop's opener as `environment` finds it: xdg-open on its PATH; without one, the first web browser
    // that exists of those BROWSER names (a colon-separated list of commands, each split into words as Qt splits a
    // command line, with no shell), x-www-browser and sensible-browser. Only the first that exists is run: a
    // browser may stay in the foreground for hours, and one that then ends badly must not bring up another with a
    // stale page. Nothing when there is none of them.
    static std::optional<Command> desktopCommand(const QProcessEnvironment& environment);
    // What `command` is run with to open `url`.
    static QStringList argumentsFor(const Command& command, const QUrl& url);

    // `program`: the opener's path, called with the URL alone; empty for none. `command`: the program and its
    // arguments; none for no program, so that every opening fails. `log`: where its output goes (the application's
    // log unless given).
    explicit ProcessUrlOpener(QString program);
    ProcessUrlOpener(QString program, DiagnosticLog& log);
    ProcessUrlOpener(std::optional<Command> command, DiagnosticLog& log);

    bool openUrl(const QUrl& url) override;
    void openOrReport(const QUrl& url, Failed failed) override;
    void open(const QUrl& url, Finished finished, Scrub scrub) override;

    // `finished(opened)` runs once on the GUI thread when the opener has ended or could not start.
    void open(const QUrl& url, std::function<void(bool opened)> finished);

    // How log lines name the opener: its file name (a path would be redacted away).
    QString name() const;
    // The outcome's text when there is no program to open with.
    static constexpr char16_t noProgramText[] = u"neither xdg-open nor a web browser was found";

private:
    std::optional<Command> m_command;
    DiagnosticLog& m_log;
};

} // namespace vostrand
