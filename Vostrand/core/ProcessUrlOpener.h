#pragma once

#include "Vostrand/core/UrlOpener.h"

#include <QString>

#include <functional>

namespace vostrand {

class DiagnosticLog;

// Opens URLs with the desktop's opener program (xdg-open), run as a child and watched to its end: an opener that
// exits non-zero or crashes has failed, as one that cannot be started has. With no program, Qt's desktop services
// are asked, which can only say whether something started.
//
// The opener's own output (its standard output and error) goes to the application's log, a line at a time, scrubbed
// by the caller and then redacted by the log; never to our own standard error: xdg-open prints the whole URL when it
// fails, and a sign-in page's URL carries its flow's state, nonce and challenge. A browser the opener starts may
// inherit that output and keep it open after the opener has ended, so it is read until the last program holding it
// closes it (a closed pipe would kill such a browser with SIGPIPE at its next line). At most maxLoggedLines lines of
// one opening are logged. Qt's warnings while its desktop services open a URL (they name the URL too) are logged the
// same way instead of printed.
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

    // `program`: the opener's path; empty for Qt's desktop services. `log`: where its output goes (the
    // application's log unless given).
    explicit ProcessUrlOpener(QString program);
    ProcessUrlOpener(QString program, DiagnosticLog& log);

    bool openUrl(const QUrl& url) override;
    void openOrReport(const QUrl& url, Failed failed) override;
    void open(const QUrl& url, Finished finished, Scrub scrub) override;

    // `finished(opened)` runs once on the GUI thread when the opener has ended or could not start.
    void open(const QUrl& url, std::function<void(bool opened)> finished);

    // How log lines name the opener: its file name (a path would be redacted away), or Qt's desktop services.
    QString name() const;

private:
    QString m_program;
    DiagnosticLog& m_log;
};

} // namespace vostrand
