#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <functional>

#include <QCoroTask>

namespace vostrand {

class Clipboard;
class DiagnosticUploader;

// The send flow behind "Send Diagnostic Report" and its two sheets. It lives as long as the application, so a send
// outlives a closed settings window: it still logs its result, but shows it only while the window is presented.
//
// States: idle -> sending -> (success code shown | error message shown) -> idle. The busy flag falls in a later turn
// of the event loop than the result is stored, so a second click in between is ignored. GUI thread.
class DiagnosticReportFlow final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")
    Q_PROPERTY(bool isSendingDiagnostic READ isSendingDiagnostic NOTIFY isSendingDiagnosticChanged)
    Q_PROPERTY(bool isSuccessPresented READ isSuccessPresented NOTIFY diagnosticSuccessCodeChanged)
    Q_PROPERTY(QString diagnosticSuccessCode READ diagnosticSuccessCode NOTIFY diagnosticSuccessCodeChanged)
    Q_PROPERTY(bool isErrorPresented READ isErrorPresented NOTIFY diagnosticErrorMessageChanged)
    Q_PROPERTY(QString diagnosticErrorMessage READ diagnosticErrorMessage NOTIFY diagnosticErrorMessageChanged)
    Q_PROPERTY(bool didCopyDiagnosticCode READ didCopyDiagnosticCode NOTIFY didCopyDiagnosticCodeChanged)
    Q_PROPERTY(bool isSettingsPresented READ isSettingsPresented WRITE setSettingsPresented
                   NOTIFY isSettingsPresentedChanged)

public:
    // Receives "info"/"warn", category "diagnostics" and the message (the diagnostics log in the application).
    using Log = std::function<void(const QString& level, const QString& message)>;

    DiagnosticReportFlow(DiagnosticUploader& uploader, Clipboard& clipboard, Log log, QObject* parent = nullptr);

    bool isSendingDiagnostic() const { return m_sending; }
    bool isSuccessPresented() const { return m_hasSuccessCode; }
    // The code, or "" when none is shown.
    QString diagnosticSuccessCode() const { return m_successCode; }
    bool isErrorPresented() const { return m_hasErrorMessage; }
    // The failure shown, or the fallback text when none is set.
    QString diagnosticErrorMessage() const;
    bool didCopyDiagnosticCode() const { return m_didCopy; }
    bool isSettingsPresented() const { return m_settingsPresented; }
    void setSettingsPresented(bool presented);

    Q_INVOKABLE void sendDiagnosticReport();
    // The success sheet's "Done" or any dismissal of it.
    Q_INVOKABLE void dismissSuccess();
    // The error sheet's "Done" or any dismissal of it.
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void copyCode();

signals:
    void isSendingDiagnosticChanged();
    void diagnosticSuccessCodeChanged();
    void diagnosticErrorMessageChanged();
    void didCopyDiagnosticCodeChanged();
    void isSettingsPresentedChanged();
    // The flow finished a send (after the busy flag fell).
    void sendFinished();

private:
    QCoro::Task<> send();
    void showSuccess(const QString& code);
    void showError(const QString& message);
    void setDidCopy(bool value);

    DiagnosticUploader& m_uploader;
    Clipboard& m_clipboard;
    Log m_log;
    bool m_sending = false;
    bool m_hasSuccessCode = false;
    QString m_successCode;
    bool m_hasErrorMessage = false;
    QString m_errorMessage;
    bool m_didCopy = false;
    bool m_settingsPresented = false;
};

} // namespace vostrand
