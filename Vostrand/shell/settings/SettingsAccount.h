#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace vostrand {

// The account as the settings window sees it: who is signed in, whether a sign-in runs, and the three operations it
// starts. The application adapts its account session service and bridge to it; tests use a fake. GUI thread only.
class SettingsAccount : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Empty while signed out.
    virtual QString accountID() const = 0;
    virtual QString accountDisplay() const = 0;
    virtual bool isAuthenticating() const = 0;

    // `provider` is "apple", "google" or "email". The outcome is not reported: the state signals carry it.
    virtual QCoro::Task<> beginSignIn(QString provider) = 0;
    // Never fails.
    virtual QCoro::Task<> signOut() = 0;
    // Signs out once more and deletes what the account keeps stored (session, sign-in state); never fails.
    virtual QCoro::Task<> fullReset() = 0;

signals:
    // accountID() or accountDisplay() changed.
    void accountChanged();
    void authenticatingChanged();
};

} // namespace vostrand
