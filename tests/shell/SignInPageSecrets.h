#pragma once

// What a sign-in page's address must never leave behind: its state, nonce and code challenge, and the address
// itself; and the application's log in a temporary folder, to look for them in (the ring and the file).
#include "Vostrand/diagnostics/DiagnosticLog.h"
#include "support/FakeClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>

namespace shelltest {

// The secrets of `page` in each form a program may print them: as sent and decoded.
inline QStringList signInPageSecrets(const QUrl& page)
{
    QStringList secrets {QString::fromLatin1(page.toEncoded()), QUrl::fromPercentEncoding(page.toEncoded()),
                         page.toString(), page.query(QUrl::FullyEncoded), page.query(QUrl::FullyDecoded)};
    for (const char* name : {"state", "nonce", "code_challenge"}) {
        const QUrlQuery query(page);
        for (const auto format : {QUrl::FullyEncoded, QUrl::FullyDecoded}) {
            const QString value = query.queryItemValue(QString::fromLatin1(name), format);
            if (!value.isEmpty())
                secrets << value;
        }
    }
    secrets.removeDuplicates();
    return secrets;
}

// The first of `secrets` found in `text`, or nothing.
inline QString firstSecretIn(const QString& text, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (!secret.isEmpty() && text.contains(secret))
            return secret;
    }
    return {};
}

// A private application log. Created once per test binary and never destroyed: an opener's output may reach it after
// the test that started the opener has ended.
class TestLog {
public:
    static TestLog& instance()
    {
        static TestLog* const log = new TestLog;
        return *log;
    }

    vostrand::DiagnosticLog& log() { return m_log; }

    // Every message in the ring, one a line, and the log file as written.
    QString messages() const
    {
        QString text;
        for (const auto& entry : m_log.snapshot())
            text += entry.level + QLatin1Char(' ') + entry.category + QLatin1Char(' ') + entry.msg + QLatin1Char('\n');
        return text;
    }
    QString file()
    {
        m_log.fileSink().flush(std::chrono::seconds(10));
        QFile file(QString::fromStdString(m_log.fileSink().logPath()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Logs a line of its own and returns it: messagesSince() then reads what came after.
    QString mark()
    {
        const QString line = QStringLiteral("test mark ") + QString::number(++m_marks);
        m_log.log(vostrand::LogLevel::info, QStringLiteral("test"), line);
        return line;
    }
    // The messages after `mark`'s line, as "level category message".
    QStringList messagesSince(const QString& mark) const
    {
        QStringList lines;
        for (const auto& entry : m_log.snapshot()) {
            if (entry.category == QLatin1String("test") && entry.msg == mark)
                lines.clear();
            else
                lines << entry.level + QLatin1Char(' ') + entry.category + QLatin1Char(' ') + entry.msg;
        }
        return lines;
    }

private:
    TestLog() = default;

    QTemporaryDir m_folder;
    testsupport::FakeClock m_clock;
    vostrand::DiagnosticLog m_log {m_folder.path(), m_clock, vostrand::DiagnosticLog::SystemLog::off};
    int m_marks = 0;
};

} // namespace shelltest
