// vostrand-identity: the reference service on 127.0.0.1. Options:
//   --data-dir DIR   state folder (default $XDG_DATA_HOME/vostrand-identity)
//   --port N         port (default: the build setting VOSTRAND_IDENTITY_PORT; 0 picks a free one and prints it)
//   --stand-in-for C the app runs it on a free port while another program holds the configured port C: it tells
//                    its port in the key folder (port-for-C) and answers as the issuer on C, which the app's requests
//                    keep naming
//   --eu             answer the region probe with "eu": true
//   --verbose        one log line per request (method, path, status; never a query, header or body)
//   --ping           exit 0 when this user's service answers on the port (or where a service standing in for it
//                    said it runs) and proves it holds the key, 1 when nothing listens, 2 when something answers
//                    that cannot prove it (another program or user)
// Once it listens it writes a fresh key to $XDG_RUNTIME_DIR/vostrand-identity/key-<port> and holds it locked
// (Platform/LocalServiceKey.h); it refuses to start when that folder is not the user's own private folder. SIGTERM
// and SIGINT stop it cleanly.
#include "Platform/Clock.h"
#include "Platform/HomeFolder.h"
#include "Platform/LocalServiceKey.h"
#include "Platform/LocalServiceProbe.h"
#include "ReferenceService/HttpServer.h"
#include "ReferenceService/IdentityCore.h"
#include "ReferenceService/IdentityStore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpSocket>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

QString defaultDataFolder()
{
    const std::string base = platform::xdgFolder(platform::XdgFolder::data);
    return base.empty() ? QString() : QFile::decodeName(base.c_str()) + QStringLiteral("/vostrand-identity");
}

// 0: this user's service answers and proves the key; 1: nothing listens; 2: something else answers, or nothing
// that could prove itself (no usable key file).
int ping(quint16 port)
{
    namespace LocalServiceKey = platform::LocalServiceKey;
    const std::string folder = LocalServiceKey::defaultFolder();
    const auto answer = platform::probeLocalService(QStringLiteral("127.0.0.1"), port, folder);
    if (answer != platform::LocalServiceAnswer::proven) {
        const auto standIn = LocalServiceKey::readRoute(LocalServiceKey::routeFileIn(folder, port));
        if (standIn && platform::probeLocalService(QStringLiteral("127.0.0.1"), *standIn, folder)
                == platform::LocalServiceAnswer::proven)
            return 0;
    }
    switch (answer) {
    case platform::LocalServiceAnswer::proven:
        return 0;
    case platform::LocalServiceAnswer::nothingListens:
        return 1;
    case platform::LocalServiceAnswer::unproven:
        break;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vostrand-identity"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reference identity and services for Vostrand, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption dataOption(QStringLiteral("data-dir"), QStringLiteral("State folder."),
                                        QStringLiteral("DIR"), defaultDataFolder());
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1."),
                                        QStringLiteral("N"), QString::number(VOSTRAND_IDENTITY_PORT));
    const QCommandLineOption euOption(QStringLiteral("eu"), QStringLiteral("Answer the region probe with EU."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Log every request."));
    const QCommandLineOption pingOption(QStringLiteral("ping"), QStringLiteral("Check whether the service runs."));
    const QCommandLineOption standInOption(QStringLiteral("stand-in-for"),
                                           QStringLiteral("The configured port this service stands in for."),
                                           QStringLiteral("C"));
    parser.addOptions({dataOption, portOption, euOption, verboseOption, pingOption, standInOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "vostrand-identity: --port needs a number from 0 to 65535\n");
        return 2;
    }
    if (parser.isSet(pingOption))
        return ping(static_cast<quint16>(port));
    const uint standIn = parser.isSet(standInOption) ? parser.value(standInOption).toUInt(&portOk) : 0;
    if (parser.isSet(standInOption) && (!portOk || standIn == 0 || standIn > 65535)) {
        std::fprintf(stderr, "vostrand-identity: --stand-in-for needs a port from 1 to 65535\n");
        return 2;
    }

    if (parser.value(dataOption).isEmpty()) {
        std::fprintf(stderr, "vostrand-identity: no home folder to keep data in; give --data-dir\n");
        return 1;
    }
    // Checked before anything else: a key folder others can reach would hand them this user's sessions.
    namespace LocalServiceKey = platform::LocalServiceKey;
    const std::string keyFolder = LocalServiceKey::defaultFolder();
    if (const auto problem = LocalServiceKey::prepareFolder(LocalServiceKey::keyFileIn(keyFolder, 0))) {
        std::fprintf(stderr, "vostrand-identity: refusing to start: %s\n", qPrintable(*problem));
        return 1;
    }
    const QString dataFolder = QDir(parser.value(dataOption)).absolutePath();
    identity::IdentityStore store;
    if (const auto error = store.open(dataFolder)) {
        std::fprintf(stderr, "vostrand-identity: %s\n", qPrintable(*error));
        return 1;
    }
    identity::ServiceOptions options;
    options.eu = parser.isSet(euOption);
    identity::IdentityCore core(store, platform::Clock::system(), dataFolder, options);
    identity::HttpServer server(core);
    if (parser.isSet(verboseOption))
        server.setRequestLogger([](const QByteArray& line) { std::printf("%s\n", line.constData()); std::fflush(stdout); });
    QString listenError;
    if (!server.listen(static_cast<quint16>(port), &listenError)) {
        std::fprintf(stderr, "vostrand-identity: cannot listen on 127.0.0.1:%u (%s); another program may hold the "
                     "port\n", port, qPrintable(listenError));
        return 3;
    }
    const quint16 bound = server.port();
    if (standIn)
        core.setOrigin(core.origin(), "http://127.0.0.1:" + QByteArray::number(standIn));

    // Only a service that holds the port writes its key: a second start must not lock out the running one. No
    // connection is accepted before the event loop runs, so no client sees the port before the key.
    const QByteArray key = core.localKey().key();
    const std::string keyFile = LocalServiceKey::keyFileIn(keyFolder, bound);
    int keyLock = -1;
    if (const auto problem = LocalServiceKey::write(keyFile, key, &keyLock)) {
        std::fprintf(stderr, "vostrand-identity: %s\n", qPrintable(*problem));
        return 1;
    }
    // Clients of the configured port follow the route to this one; a service on that port itself makes any route
    // to a stand-in stale.
    const std::string routeFile = LocalServiceKey::routeFileIn(keyFolder, standIn ? standIn : bound);
    if (!standIn) {
        ::unlink(routeFile.c_str());
    } else if (const auto problem = LocalServiceKey::writeRoute(routeFile, bound)) {
        std::fprintf(stderr, "vostrand-identity: %s\n", qPrintable(*problem));
        return 1;
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return 1;
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    std::printf("vostrand-identity listening on %s (data in %s)\n", core.origin().constData(),
                qPrintable(dataFolder));
    std::fflush(stdout);
    const int status = app.exec();
    if (standIn)
        LocalServiceKey::removeRouteIfOwn(routeFile, bound);
    LocalServiceKey::removeIfOwn(keyFile, key);
    ::close(keyLock);
    std::printf("vostrand-identity stopped\n");
    return status;
}
