#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// What the sign-in screen's lower area shows: an error with its message, ready, busy (with what it waits for, when
// the host says) or offline. Two phases are equal when their kinds and messages are.
class TolvaneSignInPhase {
    Q_GADGET
    QML_VALUE_TYPE(signInPhase)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool isError READ isError CONSTANT)
    Q_PROPERTY(bool isBusy READ isBusy CONSTANT)
    Q_PROPERTY(bool isOffline READ isOffline CONSTANT)

public:
    enum class Kind { error, ready, busy, offline };

    TolvaneSignInPhase() = default; // ready
    static TolvaneSignInPhase error(const QString& message) { return {Kind::error, message}; }
    static TolvaneSignInPhase ready() { return {Kind::ready, {}}; }
    // The busy row says "Signing in to <app>…", or `waitingFor` when given.
    static TolvaneSignInPhase busy(const QString& waitingFor = {}) { return {Kind::busy, waitingFor}; }
    static TolvaneSignInPhase offline() { return {Kind::offline, {}}; }

    Kind kind() const { return m_kind; }
    // "error", "ready", "busy" or "offline".
    QString name() const;
    // The error's message, or what a busy phase waits for; empty otherwise.
    QString message() const { return m_message; }
    bool isError() const { return m_kind == Kind::error; }
    bool isBusy() const { return m_kind == Kind::busy; }
    bool isOffline() const { return m_kind == Kind::offline; }

    friend bool operator==(const TolvaneSignInPhase&, const TolvaneSignInPhase&) = default;

private:
    TolvaneSignInPhase(Kind kind, const QString& message)
        : m_kind(kind)
        , m_message(message)
    {
    }

    Kind m_kind = Kind::ready;
    QString m_message;
};

} // namespace tolvane
