// Load on vostrand-identity over loopback: keep-alive clients each sign in once (page, approval, DPoP-bound
// exchange), then loop refresh + bound app-data token, each request with a fresh proof. A second phase holds
// slow connections open (one header byte a second, reopened when the server closes them) while the clients run.
// Usage: identity_load_bench PORT [CLIENTS] [SECONDS] [SLOW]; prints requests per second and latency medians.
#include "support/DpopProofSigner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

quint16 g_port = 0;
QByteArray origin() { return "http://127.0.0.1:" + QByteArray::number(g_port); }

struct Stats {
    qint64 requests = 0;
    qint64 failures = 0;
    std::vector<double> refreshMs, appDataMs;
    bool measuring = false;
};

// One keep-alive client: a small state machine over one socket.
class Client : public QObject {
public:
    Client(Stats& stats)
        : m_stats(stats)
    {
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onData(); });
        connect(&m_socket, &QTcpSocket::connected, this, [this] { authorizePage(); });
        m_socket.connectToHost(QHostAddress::LocalHost, g_port);
    }

private:
    enum class Step { page, decision, exchange, refresh, appData };

    void send(Step step, const QByteArray& method, const QByteArray& target, const QByteArray& headers,
              const QByteArray& body)
    {
        m_step = step;
        m_timer.start();
        m_socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(g_port) + "\r\n"
                       + headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    void postJson(Step step, const QByteArray& path, const QJsonObject& body, const QByteArray& headers)
    {
        send(step, "POST", path, "Content-Type: application/json\r\n" + headers,
             QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    QByteArray proof(const QByteArray& path, const std::optional<QByteArray>& token = std::nullopt)
    {
        return "DPoP: " + m_key.proof("POST", origin() + path, token) + "\r\n";
    }

    void authorizePage()
    {
        QUrlQuery query;
        for (const auto& [name, value] : QList<QPair<QString, QString>>{
                 {"response_type", "code"}, {"client_id", "vostrand"}, {"redirect_uri", "vostrand://auth/callback"},
                 {"state", "load"}, {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
                 {"code_challenge_method", "S256"}, {"tolvane_app_slug", "vostrand"},
                 {"tolvane_client_version", "2.1.6"}, {"tolvane_lib_version", "0.9.2"}})
            query.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(value)));
        send(Step::page, "GET", "/authorize?" + query.toString(QUrl::FullyEncoded).toLatin1(), {}, {});
    }

    void onData()
    {
        m_buffer += m_socket.readAll();
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = m_buffer.left(headEnd);
        qint64 length = 0;
        QByteArray location;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
            if (line.toLower().startsWith("location:"))
                location = line.mid(9).trimmed();
        }
        if (m_buffer.size() < headEnd + 4 + length)
            return;
        const int status = head.mid(9, 3).toInt();
        const QByteArray body = m_buffer.mid(headEnd + 4, length);
        m_buffer.remove(0, headEnd + 4 + length);
        const double ms = m_timer.nsecsElapsed() / 1e6;
        if (m_stats.measuring) {
            ++m_stats.requests;
            if (status >= 400)
                ++m_stats.failures;
        }
        next(status, body, location, ms);
    }

    void next(int status, const QByteArray& body, const QByteArray& location, double ms)
    {
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        switch (m_step) {
        case Step::page: {
            const QByteArray marker = "name=\"request_id\" value=\"";
            const qsizetype at = body.indexOf(marker) + marker.size();
            const QByteArray id = body.mid(at, body.indexOf('"', at) - at);
            send(Step::decision, "POST", "/authorize/decision", "Content-Type: application/x-www-form-urlencoded\r\n",
                 "request_id=" + id + "&decision=approve");
            break;
        }
        case Step::decision: {
            const QString code = QUrlQuery(QUrl(QString::fromLatin1(location))).queryItemValue("code", QUrl::FullyDecoded);
            postJson(Step::exchange, "/api/app-sessions/exchange",
                     {{"app_slug", "vostrand"}, {"code", code}, {"code_verifier", "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"}},
                     proof("/api/app-sessions/exchange"));
            break;
        }
        case Step::exchange:
        case Step::refresh:
            if (status != 200) {
                std::fprintf(stderr, "session request failed: %d %s\n", status, body.constData());
                QCoreApplication::exit(1);
                return;
            }
            if (m_step == Step::refresh && m_stats.measuring)
                m_stats.refreshMs.push_back(ms);
            m_tas = json.value("tas").toString().toLatin1();
            m_refresh = json.value("refresh_token").toString();
            postJson(Step::appData, "/api/app-data-token", {{"app_slug", "vostrand"}},
                     "Authorization: Bearer " + m_tas + "\r\n" + proof("/api/app-data-token", m_tas));
            break;
        case Step::appData:
            if (m_stats.measuring)
                m_stats.appDataMs.push_back(ms);
            postJson(Step::refresh, "/api/app-sessions/refresh", {{"app_slug", "vostrand"}, {"refresh_token", m_refresh}},
                     proof("/api/app-sessions/refresh"));
            break;
        }
    }

    Stats& m_stats;
    QTcpSocket m_socket;
    QByteArray m_buffer;
    QElapsedTimer m_timer;
    Step m_step = Step::page;
    testsupport::DpopProofSigner m_key;
    QByteArray m_tas;
    QString m_refresh;
};

// A connection that sends its request one byte a second and starts again when the server closes it.
class SlowConnection : public QObject {
public:
    SlowConnection()
    {
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { reopen(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_socket.readAll(); });
        connect(&m_drip, &QTimer::timeout, this, [this] {
            if (m_socket.state() == QAbstractSocket::ConnectedState)
                m_socket.write("X", 1);
        });
        m_drip.start(1000);
        reopen();
    }

private:
    void reopen()
    {
        QTimer::singleShot(10, this, [this] {
            m_socket.abort();
            m_socket.connectToHost(QHostAddress::LocalHost, g_port);
            m_socket.write("GET /healthz HTTP/1.1\r\nX-Slow: ");
        });
    }
    QTcpSocket m_socket;
    QTimer m_drip;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile99(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

void runPhase(const char* name, int clients, int seconds, int slow)
{
    Stats stats;
    std::vector<std::unique_ptr<SlowConnection>> held;
    for (int i = 0; i < slow; ++i)
        held.push_back(std::make_unique<SlowConnection>());
    std::vector<std::unique_ptr<Client>> running;
    for (int i = 0; i < clients; ++i)
        running.push_back(std::make_unique<Client>(stats));
    QElapsedTimer wall;
    QTimer::singleShot(1000, [&] { // warm-up: every client has signed in
        stats.measuring = true;
        wall.start();
    });
    QTimer::singleShot(1000 + seconds * 1000, [] { QCoreApplication::exit(0); });
    if (QCoreApplication::exec() != 0)
        std::exit(1);
    const double elapsed = wall.nsecsElapsed() / 1e9;
    std::printf("%-28s clients %3d  slow %3d  %7.0f requests/s  refresh median %.2f ms p99 %.2f ms  "
                "app-data median %.2f ms p99 %.2f ms  failures %lld\n",
                name, clients, slow, stats.requests / elapsed, median(stats.refreshMs), percentile99(stats.refreshMs),
                median(stats.appDataMs), percentile99(stats.appDataMs), static_cast<long long>(stats.failures));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: identity_load_bench PORT [CLIENTS] [SECONDS] [SLOW]\n");
        return 2;
    }
    g_port = static_cast<quint16>(QByteArray(argv[1]).toUInt());
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int slow = argc > 4 ? std::atoi(argv[4]) : 200;
    runPhase("keep-alive clients", clients, seconds, 0);
    runPhase("with slow connections held", clients, seconds, slow);
    return 0;
}
