/*
 * Fails the running test on certain Qt messages it did not announce. Once installed, handler()
 * drops debug and info messages and offers the others to the expectations that ExpectQtWarning
 * objects put in a shared list; the first whose fragment the message contains stores it. Unmatched
 * messages go to stderr, and some also fail the test. The mutex guards the list because Qt may log
 * from several threads.
 */
#include "support/QtMessageGuard.h"

#include <QMutex>
#include <QMutexLocker>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace testsupport {

namespace {

struct Expectation {
    QString fragment;
    QStringList seen;
};

QMutex g_mutex;
std::vector<Expectation*> g_expectations;

bool isQmlMessage(const QMessageLogContext& context, const QString& message)
{
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    const QByteArray file = context.file ? QByteArray(context.file) : QByteArray();
    // The text is checked too, since the context may carry no file.
    return category == "qml" || category == "js" || category.startsWith("qt.qml") || file.endsWith(".qml")
        || message.contains(QLatin1String(".qml:")) || message.startsWith(QLatin1String("qrc:"));
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    {
        QMutexLocker lock(&g_mutex);
        for (Expectation* e : g_expectations) {
            if (message.contains(e->fragment)) {
                e->seen.append(message);
                return;
            }
        }
    }
    std::fprintf(stderr, "Qt: %s\n", qPrintable(message));
    // A plain warning from outside QML is only printed; a QML warning, or anything critical or
    // fatal, fails the test.
    if (type != QtWarningMsg || isQmlMessage(context, message))
        ADD_FAILURE() << "Unexpected Qt message: " << message.toStdString();
}

} // namespace

void installQtMessageGuard()
{
    qInstallMessageHandler(handler);
}

ExpectQtWarning::ExpectQtWarning(QString fragment)
    : m_fragment(std::move(fragment))
{
    QMutexLocker lock(&g_mutex);
    g_expectations.push_back(new Expectation{m_fragment, {}});
}

// An expectation that nothing matched ends without a failure, so a test that needs the warning
// checks seen().
ExpectQtWarning::~ExpectQtWarning()
{
    QMutexLocker lock(&g_mutex);
    for (auto it = g_expectations.begin(); it != g_expectations.end(); ++it) {
        if ((*it)->fragment == m_fragment) {
            delete *it;
            g_expectations.erase(it);
            break;
        }
    }
}

QStringList ExpectQtWarning::seen() const
{
    QMutexLocker lock(&g_mutex);
    for (const Expectation* e : g_expectations) {
        if (e->fragment == m_fragment)
            return e->seen;
    }
    return {};
}

} // namespace testsupport
