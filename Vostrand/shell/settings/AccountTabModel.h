#pragma once

#include "Vostrand/shell/settings/SettingsLinks.h"

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

namespace vostrand {

class LocalServicePreparation;

class Account;
class UrlOpener;

// The Account tab: who is signed in, whether a sign-in runs, the provider buttons (with the reason they wait, when it
// is the keyring), "Sign out" and the account pages. The Privacy tab reads signedIn too (the diagnostic report needs
// an account).
//
// A sign-out asks the window to close (closeRequested()); a sign-in leaves it open. Without an account service the
// tab stays signed out. GUI thread only.
class AccountTabModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application")

    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString accountDisplay READ accountDisplay NOTIFY accountDisplayChanged)
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(QString waitNote READ waitNote NOTIFY waitNoteChanged)

public:
    struct Services {
        Account* account = nullptr; // none: signed out
        LocalServicePreparation* localService = nullptr; // the app's own service, made ready before a sign-in
        UrlOpener& urlOpener;
        SettingsLinks links {};
    };

    explicit AccountTabModel(Services services, QObject* parent = nullptr);
    ~AccountTabModel() override;

    bool signedIn() const { return m_signedIn; }
    QString accountDisplay() const;
    // A sign-in runs, or the stored session is still being read at launch.
    bool isAuthenticating() const;
    // Why the provider buttons wait when it is for the keyring; empty otherwise.
    QString waitNote() const;
    // "apple", "google" or "email"; returns at once. Ignored while a sign-in runs.
    Q_INVOKABLE void startSignIn(const QString& provider);
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void openAccountPage();

signals:
    void signedInChanged();
    void accountDisplayChanged();
    void isAuthenticatingChanged();
    void waitNoteChanged();
    // Signed out: the window must close.
    void closeRequested();

private:
    void onAccountChanged();

    Services m_services;
    bool m_signedIn = false;
};

} // namespace vostrand
