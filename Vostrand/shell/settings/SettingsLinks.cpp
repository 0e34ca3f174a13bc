/*
 * Builds the addresses that the settings rows open and passes usable ones to a UrlOpener. Web
 * pages go through sitePage(), which joins a path to the configured site, while the issue report
 * is a mailto address made from the support address. A setting that cannot be used gives an empty
 * QUrl, so callers need no error path of their own.
 */
#include "Vostrand/shell/settings/SettingsLinks.h"

#include "Platform/UrlJoin.h"
#include "Vostrand/core/UrlOpener.h"

namespace vostrand {

QUrl SettingsLinks::sitePage(const QString& path, const QString& query) const
{
    // A site written without its scheme parses as a relative path with no host, so it is turned
    // down before joining.
    if (!site.isValid() || site.scheme().isEmpty() || site.host().isEmpty())
        return {};
    QUrl url = platform::joinUrl(site, path);
    if (!query.isEmpty())
        url.setQuery(query);
    return url;
}

QUrl SettingsLinks::accountPage() const
{
    return sitePage(QStringLiteral("account"));
}

QUrl SettingsLinks::contactPage() const
{
    return sitePage(QStringLiteral("contact"), QStringLiteral("app=vostrand&platform=linux"));
}

QUrl SettingsLinks::issueReport() const
{
    const QString address = supportEmail.trimmed();
    // A build setting, but still nothing that could add headers or recipients to the message.
    if (address.isEmpty() || address.contains(u'?') || address.contains(u'&') || address.contains(u'%')
        || address.contains(u',') || !address.contains(u'@'))
        return {};
    // The subject is already percent-encoded, as StrictMode needs; an address that breaks URL
    // syntax gives an invalid URL, which open() skips.
    return QUrl(QStringLiteral("mailto:") + address + QStringLiteral("?subject=Vostrand%20bug%20report%20(Linux)"),
                QUrl::StrictMode);
}

QUrl SettingsLinks::privacyPolicy() const
{
    return sitePage(QStringLiteral("privacy/vostrand"));
}

QUrl SettingsLinks::terms() const
{
    return sitePage(QStringLiteral("terms/vostrand"));
}

QUrl SettingsLinks::website() const
{
    return sitePage({}).isEmpty() ? QUrl() : site;
}

void SettingsLinks::open(UrlOpener& opener, const QUrl& url)
{
    if (url.isValid() && !url.isEmpty())
        opener.openUrl(url);
}

} // namespace vostrand
