#pragma once

#include <QObject>
#include <QString>

namespace vostrand {

// What the onboarding sheet shows of the app's own reference service while the shell makes it ready: busy while it
// is being checked or started, and a problem (a service that would not start) as the sheet's error row. The shell's
// starter writes it; the login-first flow reads it, and asks for the service to be made ready when a sign-in begins
// (the starter answers by becoming busy at once). GUI thread.
class LocalServicePreparation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isPreparing() const { return m_preparing; }
    const QString& problem() const { return m_problem; }

    void setPreparing(bool preparing)
    {
        if (preparing == m_preparing)
            return;
        m_preparing = preparing;
        emit changed();
    }
    void setProblem(const QString& problem)
    {
        if (problem == m_problem)
            return;
        m_problem = problem;
        emit changed();
    }

    void requestReady() { emit readyRequested(); }

signals:
    void changed();
    void readyRequested();

private:
    bool m_preparing = false;
    QString m_problem;
};

} // namespace vostrand
