#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace vostrand {

// Hands a URL to the desktop (a web page to the browser, a folder to the file manager). The one seam every feature
// opens URLs through, so tests substitute a recorder and nothing launches a real program.
class UrlOpener {
public:
    using Failed = std::function<void()>;

    // How an opening ended. `how` names the opener and its answer for a log line ("xdg-open exited with status 3",
    // "xdg-open exited with status 3 after it had started"); it never holds the URL.
    struct Outcome {
        bool opened = false;
        QString how;
    };
    using Finished = std::function<void(const Outcome& outcome)>;
    // Applied to each line the opener prints before the line reaches the log; lets a caller take out what only it
    // knows to be secret in its URL, or put in a stand-in that keeps more of the URL (the sign-in keeps its endpoint).
    using Scrub = std::function<QString(const QString& line)>;

    virtual ~UrlOpener() = default;
    // False when the desktop could not start opening it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Also hears of an opener that starts and then gives up (xdg-open exits non-zero when no program takes the URL):
    // `failed` runs at most once on the GUI thread, at once or later, when no opener could be started or the opener
    // failed, within a short grace after it started or later within the opener's failure window (about half a
    // minute: one still running after the grace counted as opened until it failed), and never when the URL was
    // opened and its opener did not fail by then. The default knows only whether openUrl() started one.
    virtual void openOrReport(const QUrl& url, Failed failed);
    // Opens `url` and tells whether it was opened: `finished` runs on the GUI thread, at once, or when the opener
    // has ended or has been running for a short while (a browser may stay in the foreground for hours); and once
    // more, with `opened` false, only when an opener that counted as opened (still running then) later fails: ends
    // with a non-zero status or by a signal within the opener's failure window (its `how` says so). A later end with
    // status 0, or any end after the window (a browser that showed the page and crashed later), is no answer.
    // `scrub` (may be empty) is applied to the opener's own output before the opener takes the URL's own spellings
    // out of it. The default knows only whether openUrl() started an opener, and answers once.
    virtual void open(const QUrl& url, Finished finished, Scrub scrub);

    // The desktop's opener program behind the seam (xdg-open, else a web browser; see ProcessUrlOpener), found once
    // on first use; process-wide, GUI thread.
    static UrlOpener& desktop();
};

} // namespace vostrand
