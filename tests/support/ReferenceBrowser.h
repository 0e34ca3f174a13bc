#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace testsupport {

// Plays the user's browser against vostrand-identity over loopback: loads the sign-in page of an authorization URL,
// presses Approve or Deny, and hands back the redirect's Location without following it (a vostrand: URL that the
// sign-in tests pass on to the app as the desktop would).
class ReferenceBrowser : public QObject {
    Q_OBJECT
public:
    enum class Decision { Approve, Deny };

    struct Outcome {
        QUrl location;        // the 302's Location; empty when the flow stopped earlier
        int status = 0;       // status of the last answer
        QByteArray page;      // the sign-in page (or error page) as served
        QString failure;      // what went wrong, empty on success
    };

    explicit ReferenceBrowser(QObject* parent = nullptr);

    // Answers later, on this thread's event loop, like a real browser.
    void open(const QUrl& authorizeUrl, Decision decision, std::function<void(const Outcome&)> done);
    // The same, waiting for the outcome (at most `timeoutMs`).
    Outcome run(const QUrl& authorizeUrl, Decision decision, int timeoutMs = 10000);

private:
    QNetworkAccessManager m_network;
};

} // namespace testsupport
