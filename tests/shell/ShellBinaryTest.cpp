#include "shell/VostrandProcesses.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>

namespace {

class ShellBinary : public VostrandProcesses {
protected:
    // Everything the app may write under the temporary home and XDG folders, as relative paths.
    QStringList filesWritten()
    {
        QStringList found;
        for (const char* folder : {"home", "data", "config", "cache", "state"}) {
            const QDir root(path(folder));
            QStringList stack{root.absolutePath()};
            while (!stack.isEmpty()) {
                const QDir dir(stack.takeLast());
                for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                    if (entry.isDir())
                        stack << entry.absoluteFilePath();
                    else
                        found << QString::fromLatin1(folder) + u'/' + root.relativeFilePath(entry.absoluteFilePath());
                }
            }
        }
        found.sort();
        return found;
    }

    // Writes raw bytes to the primary's socket, as any local program could.
    void sendRaw(const QByteArray& bytes)
    {
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(socketPath()));
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        socket.disconnectFromServer();
    }
};

// The report must start fast and lean: the window's libraries (Qt among them) are loaded only for the window.
TEST_F(ShellBinary, AHeadlessScanLoadsNoQtLibrary)
{
    tree.dir("scanned/inner").file("scanned/inner/a.bin", "a");
    QProcess scan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), path("home"));
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
    scan.setProcessEnvironment(env);
    scan.start(QStringLiteral(VOSTRAND_BINARY), {QStringLiteral("--scan"), path("scanned")});
    ASSERT_TRUE(scan.waitForFinished(60000));
    EXPECT_EQ(scan.exitCode(), 0);
    const QByteArray loaded = scan.readAllStandardError();
    EXPECT_TRUE(loaded.contains("libstdc++")) << "the loader trace is missing, so the check below proves nothing";
    EXPECT_FALSE(loaded.contains("libQt6")) << loaded.toStdString();
    EXPECT_TRUE(scan.readAllStandardOutput().contains("files:"));
}

TEST_F(ShellBinary, AHeadlessScanEndsWithItsStatusAndWritesNoSettingsLogOrAutostartFile)
{
    tree.dir("scanned/inner").file("scanned/inner/a.bin", std::string(4096, 'a')).file("scanned/b.txt", "b");
    const struct {
        QStringList arguments;
        int status;
    } cases[] = {
        {{QStringLiteral("--scan"), path("scanned")}, 0},
        {{QStringLiteral("--scan"), path("scanned/b.txt")}, 2},
        {{QStringLiteral("--scan"), path("missing")}, 2},
    };
    for (const auto& c : cases) {
        QProcess* scan = start(c.arguments, false);
        ASSERT_TRUE(scan->waitForFinished(60000)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(scan->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(scan->exitCode(), c.status) << c.arguments.join(' ').toStdString();
        if (c.status == 0) {
            EXPECT_FALSE(scan->readAllStandardOutput().isEmpty());
        }
    }
    EXPECT_EQ(filesWritten(), QStringList{});
    // No single-instance socket either: the scan ran before anything else.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(socketPath())));
}

TEST_F(ShellBinary, ASecondStartHandsItsCallbackUrlToThePrimaryAndExits)
{
    // The test holds the primary role itself and sees exactly what a later start hands over.
    platform::SingleInstance primary(socketPath());
    ASSERT_EQ(primary.claimOrForward("activate"), platform::SingleInstance::Claim::primary);
    ASSERT_TRUE(primary.listen());
    QStringList received;
    QObject::connect(&primary, &platform::SingleInstance::messageReceived,
                     [&](const QString& message) { received << message; });

    const QString callback = QStringLiteral("vostrand://auth/callback?code=c0de&state=s1");
    for (const QStringList& arguments : {QStringList{QStringLiteral("--show-settings"), callback}, QStringList{}}) {
        QProcess* second = start(arguments, false);
        for (int i = 0; i < 3000 && second->state() != QProcess::NotRunning; ++i) {
            QCoreApplication::processEvents();
            second->waitForFinished(10);
        }
        ASSERT_EQ(second->state(), QProcess::NotRunning);
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(received, (QStringList{QStringLiteral("url ") + callback, QStringLiteral("activate")}));
    // A forwarding start leaves no settings, log or autostart file behind.
    EXPECT_EQ(filesWritten(), QStringList{});
}

TEST_F(ShellBinary, ThePrimaryStartsWithoutWarningsAndOutlivesBadMessages)
{
    // "--scan" without a path is no headless scan.
    QProcess* primary = start({QStringLiteral("--scan")}, true);
    ASSERT_TRUE(waitForPrimary(primary));

    using platform::SingleInstance;
    const std::string socket = socketPath();
    for (const std::string& message :
         {std::string("url https://auth/callback?code=x"), std::string("url vostrand://settings/x"),
          std::string("url vostrand://auth/callback?code=x&state=unknown"), std::string("url vostrand://auth/%zz"),
         })
        EXPECT_TRUE(SingleInstance::forward(socket, message)) << message;
    // What no start of ours sends: unknown and oversized messages, broken frames.
    sendRaw(QByteArray::fromStdString(SingleInstance::makeFrame("hello")));
    sendRaw(QByteArray::fromStdString(SingleInstance::makeFrame("url " + std::string(SingleInstance::maxPayload, 'u'))));
    sendRaw(QByteArray("\xff\xff\xff\xffjunk", 8));
    sendRaw(QByteArray("\x00\x00\x00\x05" "ac", 6));
    sendRaw(QByteArray(20000, 'x'));
    sendRaw(QByteArray());

    // Still the primary, still answering.
    EXPECT_TRUE(SingleInstance::forward(socket, "activate"));
    ASSERT_EQ(primary->state(), QProcess::Running);
    primary->terminate();
    ASSERT_TRUE(primary->waitForFinished(30000));

    const QString errors = QString::fromLocal8Bit(primary->readAllStandardError());
    for (const QString& line : errors.split(u'\n', Qt::SkipEmptyParts)) {
        EXPECT_FALSE(line.contains(QLatin1String("qml"), Qt::CaseInsensitive)
                     || line.contains(QLatin1String("warning"), Qt::CaseInsensitive))
            << line.toStdString();
    }
    // The launch task ran: the one-time login item is in place.
    EXPECT_TRUE(filesWritten().contains(QStringLiteral("config/autostart/vostrand.desktop"))) << filesWritten().join(' ').toStdString();
}

} // namespace

// Without any display the window cannot open: one sentence says so and the status is 1, not Qt's abort.
TEST_F(ShellBinary, WithoutADisplayOneSentenceAndStatusOne)
{
    QProcess* app = start({}, false);
    ASSERT_TRUE(app->waitForFinished(60000));
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 1);
    const QString error = QString::fromUtf8(app->readAllStandardError());
    EXPECT_EQ(error.count(u'\n'), 1) << error.toStdString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("vostrand: no display"))) << error.toStdString();
}
