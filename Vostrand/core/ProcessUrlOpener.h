#pragma once

#include "Vostrand/core/UrlOpener.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

namespace vostrand {

class DiagnosticLog;

// Opens URLs with a program: the desktop's opener (xdg-open), or where it is missing a web browser
// (desktopCommand()), which is never given a local file or folder (a folder is for a file manager).
//
// The program is the user's, not ours (platform::DetachedLaunch): the app never ends it, not at its exit and not
// through the pipe its output goes to, so a browser started for a sign-in keeps its windows after a quit. It has
// opened the URL when it started and did not fail within gracePeriod(): an end with status 0 before then, or still
// running at its end (a browser that was not yet running stays in the foreground for as long as the user browses).
// One that cannot be started, exits non-zero or is ended by a signal within the grace has failed; with no program at
// all, every opening fails at once. One still running is watched on until failureWindow() after its start: an end
// with a failure by then (xdg-open giving up after probing a busy desktop for seconds) fails the opening after all,
// told a second time (open's `finished`, with `opened` false) or the first (openOrReport's `failed`, openUrl's log
// line); an end with status 0 changes nothing. At the window's end the opening is settled as opened and nothing of
// it is watched any more (the launch's waiter ends, its output is left to the launch's keeper, the program lives on
// as after the app's end): a browser that has shown the page and ends badly later did not fail to open it, and
// nothing is said of it. Every failure of a program that was started is logged, once, with what was to be opened (a
// web page's scheme and host, or "a folder"), never the URL itself.
//
// The program's own output (its standard output and error) goes to the application's log, a line at a time, and
// never to our own standard error: xdg-open prints the whole URL when it fails, a browser may print its argument,
// and a sign-in page's URL carries its flow's state, nonce and challenge. Each line is scrubbed by the caller; then
// every spelling of the URL the program was handed is taken out of the text as withoutUrl() does, across line
// breaks (a name may hold one, and the program then prints it over two lines: a line that may begin a spelling waits
// for the next); then each line is redacted by the log. A program the opener starts may inherit that output and keep
// it open, so it is read while the app runs until the last program holding it closes it; after the app, the
// launch's keeper drains it. Line ends may be \n, \r\n or a lone \r: the URL's spellings are taken out of the text
// as printed (a name may hold any of them) before it is cut into log lines. At most maxLoggedLines lines of one
// opening are logged; after that the output is drained unread, and each read takes a bounded share of the GUI
// thread however much a program prints. The URL is always one argument of its own (or part of one), never text a
// shell reads.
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
        enum class Kind { desktopOpener, webBrowser };
        QString program; // a path
        QStringList arguments;
        Kind kind = Kind::desktopOpener;
        bool operator==(const Command&) const = default;
    };

    // A program that cannot start, or a browser that fails at once (no display, a broken profile), ends within a
    // fraction of a second, and xdg-open hands a URL to a running browser or gives up as quickly; two seconds
    // leave room for a loaded machine. Nothing waits on it: a sign-in waits for its page's answer meanwhile anyway.
    static constexpr std::chrono::milliseconds defaultGracePeriod{2000};
    // How long after its start a program's failure is still the opener's own. xdg-open probing a busy desktop gave up
    // some 7 s after the click at a load of 35; a browser that shows the page stays for as long as the user reads it,
    // and one that ends badly 40 s on did show it. Thirty seconds lie well between.
    static constexpr std::chrono::milliseconds defaultFailureWindow{30000};

    // The desktop's opener as `environment` finds it: xdg-open on its PATH; without one, the first web browser
    // that exists of those BROWSER names (a colon-separated list of commands, each split into words as Qt splits a
    // command line, with no shell), x-www-browser and sensible-browser. Only the first that exists is run: a
    // browser may stay in the foreground for hours, and one that then ends badly must not bring up another with a
    // stale page. Nothing when there is none of them.
    static std::optional<Command> desktopCommand(const QProcessEnvironment& environment);
    // What `command` is run with to open `url`.
    static QStringList argumentsFor(const Command& command, const QUrl& url);
    // `line` with every spelling of `url` taken out: as handed over (encoded), percent-decoded, as Qt shows it, and
    // for a file: URL its local path, encoded and decoded (xdg-open and gio name the file by its path). Left to
    // right, at each place the longest spelling that stands there; a line break in the text is one like any other.
    static QString withoutUrl(const QString& line, const QUrl& url);

    // `program`: the opener's path, called with the URL alone; empty for none. `command`: the program and its
    // arguments; none for no program, so that every opening fails. `log`: where its output goes (the application's
    // log unless given).
    explicit ProcessUrlOpener(QString program);
    ProcessUrlOpener(QString program, DiagnosticLog& log);
    ProcessUrlOpener(std::optional<Command> command, DiagnosticLog& log);

    bool openUrl(const QUrl& url) override;
    void openOrReport(const QUrl& url, Failed failed) override;
    void open(const QUrl& url, Finished finished, Scrub scrub) override;

    // `finished(opened)` runs on the GUI thread when the program has opened the URL or failed, and once more, with
    // false, when one that counted as opened fails later (see above).
    void open(const QUrl& url, std::function<void(bool opened)> finished);

    // How long a program must not fail after it started to count as having opened the URL.
    std::chrono::milliseconds gracePeriod() const { return m_grace; }
    void setGracePeriod(std::chrono::milliseconds grace) { m_grace = grace; }
    // How long after its start a program that counted as opened may still fail the opening; at least the grace.
    std::chrono::milliseconds failureWindow() const { return std::max(m_failureWindow, m_grace); }
    void setFailureWindow(std::chrono::milliseconds window) { m_failureWindow = window; }

    // How log lines name the opener: its file name (a path would be redacted away).
    QString name() const;
    // The outcome's text when there is no program to open with.
    static constexpr char16_t noProgramText[] = u"neither xdg-open nor a web browser was found";

private:
    // Empty when `url` may be handed to the program; else why not.
    QString refusal(const QUrl& url) const;

    std::optional<Command> m_command;
    DiagnosticLog& m_log;
    std::chrono::milliseconds m_grace = defaultGracePeriod;
    std::chrono::milliseconds m_failureWindow = defaultFailureWindow;
};

} // namespace vostrand
