#include "Vostrand/core/ProcessUrlOpener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>

#include <memory>

namespace vostrand {

namespace {

QProcess* startOpener(const QString& program, const QUrl& url, std::function<void(bool opened)> finished)
{
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(program);
    // The encoded form, as Qt's own launcher hands it over.
    process->setArguments({QString::fromLatin1(url.toEncoded())});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    auto done = std::make_shared<std::function<void(bool)>>(std::move(finished));
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        // A crash also ends in finished(); only a failed start ends here alone.
        if (error != QProcess::FailedToStart)
            return;
        if (*done)
            (*done)(false);
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, done](int exitCode, QProcess::ExitStatus status) {
                         if (*done)
                             (*done)(status == QProcess::NormalExit && exitCode == 0);
                         process->deleteLater();
                     });
    process->start();
    return process;
}

} // namespace

ProcessUrlOpener::ProcessUrlOpener(QString program)
    : m_program(std::move(program))
{
}

bool ProcessUrlOpener::openUrl(const QUrl& url)
{
    if (m_program.isEmpty())
        return QDesktopServices::openUrl(url);
    return startOpener(m_program, url, {})->waitForStarted();
}

void ProcessUrlOpener::openOrReport(const QUrl& url, Failed failed)
{
    open(url, [failed = std::move(failed)](bool opened) {
        if (!opened && failed)
            failed();
    });
}

void ProcessUrlOpener::open(const QUrl& url, std::function<void(bool opened)> finished)
{
    if (m_program.isEmpty()) {
        const bool opened = QDesktopServices::openUrl(url);
        if (finished)
            finished(opened);
        return;
    }
    startOpener(m_program, url, std::move(finished));
}

} // namespace vostrand
