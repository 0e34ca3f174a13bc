/*
 * Runs one diagnostic upload at a time and turns its outcome into either a code or an error text
 * for the sheets. A click passes through sendDiagnosticReport() to the coroutine send(), which
 * waits for the uploader, logs the result and fills a sheet only while settings are presented. The
 * busy flag spans the whole run and falls last, just before sendFinished().
 */
#include "Vostrand/shell/settings/DiagnosticReportFlow.h"

#include "Vostrand/core/Clipboard.h"
#include "Vostrand/diagnostics/DiagnosticError.h"
#include "Vostrand/diagnostics/DiagnosticUploader.h"
#include "Platform/NetworkErrorText.h"

#include <QPointer>
#include <QTimer>

namespace vostrand {

DiagnosticReportFlow::DiagnosticReportFlow(DiagnosticUploader& uploader, Clipboard& clipboard, Log log,
                                           QObject* parent)
    : QObject(parent), m_uploader(uploader), m_clipboard(clipboard), m_log(std::move(log))
{
}

QString DiagnosticReportFlow::diagnosticErrorMessage() const
{
    // The flag decides, not the text, so after dismissError() the fallback is returned.
    return m_hasErrorMessage ? m_errorMessage : QStringLiteral("Something went wrong. Please try again.");
}

void DiagnosticReportFlow::setSettingsPresented(bool presented)
{
    if (m_settingsPresented == presented)
        return;
    m_settingsPresented = presented;
    emit isSettingsPresentedChanged();
}

void DiagnosticReportFlow::sendDiagnosticReport()
{
    // A second request is dropped, not queued.
    if (m_sending)
        return;
    m_sending = true;
    emit isSendingDiagnosticChanged();
    send();
}

QCoro::Task<> DiagnosticReportFlow::send()
{
    // The object may be destroyed while the upload is awaited; the guarded pointer shows that
    // afterwards, before a member is touched.
    QPointer<DiagnosticReportFlow> self(this);
    QString code;
    QString failure;
    try {
        code = co_await m_uploader.uploadManual();
    } catch (const DiagnosticError& error) {
        failure = error.description();
    } catch (const platform::TransportError& error) {
        failure = networkErrorText(error);
    } catch (const std::exception&) {
        failure = QStringLiteral("Something went wrong. Please try again.");
    }
    if (!self)
        co_return;
    // An empty failure text is what marks success here.
    if (failure.isEmpty()) {
        if (m_log)
            m_log(QStringLiteral("info"), QStringLiteral("Diagnostic report sent: ") + code);
        if (m_settingsPresented)
            showSuccess(code);
    } else {
        if (m_log)
            m_log(QStringLiteral("warn"), QStringLiteral("Diagnostic report failed: ") + failure);
        if (m_settingsPresented)
            showError(failure);
    }
    // The busy flag falls in a later turn than the result is stored.
    QTimer::singleShot(0, this, [this] {
        // Cleared only here, so every send that outlives the await ends idle. With this as the
        // timer's context, the call is dropped if the object dies first.
        m_sending = false;
        emit isSendingDiagnosticChanged();
        emit sendFinished();
    });
}

void DiagnosticReportFlow::showSuccess(const QString& code)
{
    m_hasSuccessCode = true;
    m_successCode = code;
    emit diagnosticSuccessCodeChanged();
    // A new code starts as not yet copied, whatever was done with the previous one.
    setDidCopy(false);
}

void DiagnosticReportFlow::showError(const QString& message)
{
    m_hasErrorMessage = true;
    m_errorMessage = message;
    emit diagnosticErrorMessageChanged();
}

void DiagnosticReportFlow::dismissSuccess()
{
    if (m_hasSuccessCode) {
        // Flag and text are both reset before the signal, because two properties share it and are
        // read again together.
        m_hasSuccessCode = false;
        m_successCode.clear();
        emit diagnosticSuccessCodeChanged();
    }
    setDidCopy(false);
}

void DiagnosticReportFlow::dismissError()
{
    if (!m_hasErrorMessage)
        return;
    m_hasErrorMessage = false;
    m_errorMessage.clear();
    emit diagnosticErrorMessageChanged();
}

void DiagnosticReportFlow::tryAgain()
{
    // The old error goes first, so its sheet is not left open during the new send.
    dismissError();
    sendDiagnosticReport();
}

void DiagnosticReportFlow::copyCode()
{
    if (!m_hasSuccessCode)
        return;
    m_clipboard.copyText(m_successCode);
    setDidCopy(true);
}

void DiagnosticReportFlow::setDidCopy(bool value)
{
    if (m_didCopy == value)
        return;
    m_didCopy = value;
    emit didCopyDiagnosticCodeChanged();
}

} // namespace vostrand
