#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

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
    // Asks for the service, then calls `then` once with whether it is ready (false: problem() says why); at once
    // when the answer needs no wait. `context` going away first drops the call.
    void whenReady(QObject* context, std::function<void(bool ready)> then)
    {
        requestReady();
        if (!m_preparing) {
            then(m_problem.isEmpty());
            return;
        }
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(this, &LocalServicePreparation::changed, context, [this, connection, then] {
            if (m_preparing)
                return;
            QObject::disconnect(*connection);
            then(m_problem.isEmpty());
        });
    }

signals:
    void changed();
    void readyRequested();

private:
    bool m_preparing = false;
    QString m_problem;
};

} // namespace vostrand
