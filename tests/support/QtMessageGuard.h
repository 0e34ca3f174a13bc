#pragma once

#include <QString>
#include <QStringList>

namespace testsupport {

// Installs a Qt message handler that fails the running test on every QML or JavaScript warning (and on any message
// at critical level or above). Other warnings are printed.
void installQtMessageGuard();

// While alive, warnings whose text contains `fragment` are expected: they are collected instead of failing the test.
class ExpectQtWarning {
public:
    explicit ExpectQtWarning(QString fragment);
    ~ExpectQtWarning();
    ExpectQtWarning(const ExpectQtWarning&) = delete;
    ExpectQtWarning& operator=(const ExpectQtWarning&) = delete;

    // The expected warnings that arrived.
    QStringList seen() const;

private:
    QString m_fragment;
};

} // namespace testsupport
