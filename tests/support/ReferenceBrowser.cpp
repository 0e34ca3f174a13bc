#include "support/ReferenceBrowser.h"

#include <QEventLoop>
#include <QPointer>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <memory>

namespace testsupport {

namespace {

QNetworkRequest browserRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("ReferenceBrowser/1"));
    request.setRawHeader("Accept", "text/html");
    return request;
}

int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

ReferenceBrowser::ReferenceBrowser(QObject* parent)
    : QObject(parent)
{
    m_network.setProxy(QNetworkProxy::NoProxy);
}

void ReferenceBrowser::open(const QUrl& authorizeUrl, Decision decision, std::function<void(const Outcome&)> done)
{
    auto outcome = std::make_shared<Outcome>();
    QNetworkReply* pageReply = m_network.get(browserRequest(authorizeUrl));
    connect(pageReply, &QNetworkReply::finished, this, [this, pageReply, authorizeUrl, decision, done, outcome] {
        pageReply->deleteLater();
        outcome->status = statusOf(pageReply);
        outcome->page = pageReply->readAll();
        if (outcome->status == 302) {
            // The service refused the request before showing a page (an OAuth error redirect).
            outcome->location = QUrl(QString::fromUtf8(pageReply->rawHeader("Location")));
            done(*outcome);
            return;
        }
        static const QRegularExpression requestId(QStringLiteral("name=\"request_id\" value=\"([A-Za-z0-9_-]+)\""));
        const auto match = requestId.match(QString::fromUtf8(outcome->page));
        if (outcome->status != 200 || !match.hasMatch()) {
            outcome->failure = QStringLiteral("no sign-in page (status %1)").arg(outcome->status);
            done(*outcome);
            return;
        }
        QUrl target = authorizeUrl;
        target.setPath(QStringLiteral("/authorize/decision"));
        target.setQuery(QString());
        QNetworkRequest post = browserRequest(target);
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
        post.setRawHeader("Origin", target.adjusted(QUrl::RemovePath).toString(QUrl::FullyEncoded).toLatin1());
        const QByteArray form = "request_id=" + match.captured(1).toLatin1() + "&decision="
                                + (decision == Decision::Approve ? "approve" : "deny");
        QNetworkReply* decisionReply = m_network.post(post, form);
        connect(decisionReply, &QNetworkReply::finished, this, [decisionReply, done, outcome] {
            decisionReply->deleteLater();
            outcome->status = statusOf(decisionReply);
            if (outcome->status == 302)
                outcome->location = QUrl(QString::fromUtf8(decisionReply->rawHeader("Location")));
            else
                outcome->failure = QStringLiteral("decision refused (status %1)").arg(outcome->status);
            done(*outcome);
        });
    });
}

ReferenceBrowser::Outcome ReferenceBrowser::run(const QUrl& authorizeUrl, Decision decision, int timeoutMs)
{
    // Shared, so an answer arriving after the timeout lands in a live object.
    auto result = std::make_shared<Outcome>();
    result->failure = QStringLiteral("timed out");
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    open(authorizeUrl, decision, [result, waiting](const Outcome& outcome) {
        *result = outcome;
        if (waiting)
            waiting->quit();
    });
    loop.exec();
    return *result;
}

} // namespace testsupport
