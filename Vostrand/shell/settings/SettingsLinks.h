#pragma once

#include <QString>
#include <QUrl>

namespace vostrand {

class UrlOpener;

// The pages the settings rows open; both fields are build settings in the application. A page of a site that is not
// a full address, or a support address that could add headers or recipients, is the empty URL, which open() skips.
struct SettingsLinks {
    QUrl site;            // the web site; "/account", "/contact", "/privacy/vostrand", "/terms/vostrand" below it
    QString supportEmail; // "Report an Issue" writes to it

    QUrl accountPage() const;
    QUrl contactPage() const;
    QUrl issueReport() const;
    QUrl privacyPolicy() const;
    QUrl terms() const;
    // The site itself, when it is a full address.
    QUrl website() const;

    // Opens `url` unless it is empty or invalid.
    static void open(UrlOpener& opener, const QUrl& url);

private:
    QUrl sitePage(const QString& path, const QString& query = {}) const;
};

} // namespace vostrand
