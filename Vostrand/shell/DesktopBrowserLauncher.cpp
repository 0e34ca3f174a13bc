#include "Vostrand/shell/DesktopBrowserLauncher.h"

#include "TolvaneAccount/session/TolvaneRedaction.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QUrlQuery>

namespace vostrand {

namespace {

const QString logCategory = QStringLiteral("auth");

} // namespace

DesktopBrowserLauncher::DesktopBrowserLauncher(UrlOpener& opener)
    : DesktopBrowserLauncher(opener, DiagnosticLog::shared())
{
}

DesktopBrowserLauncher::DesktopBrowserLauncher(UrlOpener& opener, DiagnosticLog& log)
    : m_opener(opener)
    , m_log(log)
{
}

void DesktopBrowserLauncher::open(const QUrl& url, Finished finished)
{
    // Only web pages: the authorization endpoint passed the secure-endpoint check, so anything else is a fault.
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        m_log.log(LogLevel::warn, logCategory, QStringLiteral("Refused to open a sign-in page that is not a web page"));
        if (finished)
            finished(false);
        return;
    }
    DiagnosticLog& log = m_log;
    m_opener.open(
        url,
        [&log, finished = std::move(finished)](const UrlOpener::Outcome& outcome) {
            // The opener has logged its failure as the warning; this line only says whose opening it was.
            if (outcome.opened)
                log.log(LogLevel::debug, logCategory, QStringLiteral("Sign-in page opened: ") + outcome.how);
            else
                log.log(LogLevel::info, logCategory,
                        QStringLiteral("No web browser could be opened for signing in: ") + outcome.how);
            if (finished)
                finished(outcome.opened);
        },
        [url](const QString& line) { return scrub(line, url); });
}

QString DesktopBrowserLauncher::scrub(const QString& line, const QUrl& page)
{
    QString out = line;
    // The address in each form a program may print it: as handed over, and decoded.
    const QString endpoint =
        tolvane::TolvaneRedaction::endpoint(page.toString(QUrl::FullyEncoded)) + QStringLiteral("?<redacted>");
    const QByteArray encoded = page.toEncoded();
    for (const QString& form : {QString::fromLatin1(encoded), QUrl::fromPercentEncoding(encoded), page.toString(),
                                page.toDisplayString()}) {
        if (!form.isEmpty())
            out.replace(form, endpoint);
    }
    // Its query's values wherever else they stand, as sent and decoded.
    for (const auto& [name, value] : QUrlQuery(page).queryItems(QUrl::FullyEncoded)) {
        for (const QString& form : {value, QUrl::fromPercentEncoding(value.toLatin1())}) {
            if (form.size() >= minScrubbedValueLength)
                out.replace(form, QStringLiteral("<redacted>"));
        }
    }
    return out;
}

} // namespace vostrand
