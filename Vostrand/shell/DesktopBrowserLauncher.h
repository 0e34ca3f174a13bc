#pragma once

#include "TolvaneAccount/session/BrowserLauncher.h"
#include "Vostrand/core/UrlOpener.h"

namespace vostrand {

class DiagnosticLog;

// The sign-in's browser: the desktop's default handler for https (xdg-open, or where it is missing the web browser
// the URL opener picks). GUI thread.
//
// The page counts as opened when the opener says so (it started and did not fail within a short grace), until the
// opener says otherwise: a program that fails after the grace but within the opener's failure window (xdg-open giving
// up after probing a busy desktop) is reported then as no browser, and a running sign-in fails with it; one that ends
// with status 0, or ends in any way after the window (the page was shown), has not failed it. A failure, and a desktop
// with neither xdg-open nor a browser, is reported as no browser; the opener's log line is its one warning, and an info
// line here says it was the sign-in's page. The opener's own output reaches the log scrubbed of the page: its address
// cut to its endpoint, and the long values of its query (state, nonce, code challenge) taken out wherever else they
// appear; the log's own redaction follows.
class DesktopBrowserLauncher final : public tolvane::BrowserLauncher {
public:
    explicit DesktopBrowserLauncher(UrlOpener& opener = UrlOpener::desktop());
    DesktopBrowserLauncher(UrlOpener& opener, DiagnosticLog& log);

    void open(const QUrl& url, Finished finished) override;

    // `line` with `page`'s address and the values of its query that could be secrets taken out.
    static QString scrub(const QString& line, const QUrl& page);
    // Shorter query values (a response type, a client id) are left: they are no secrets and common words.
    static constexpr qsizetype minScrubbedValueLength = 16;

private:
    UrlOpener& m_opener;
    DiagnosticLog& m_log;
};

} // namespace vostrand
