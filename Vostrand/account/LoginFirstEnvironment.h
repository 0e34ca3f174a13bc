#pragma once

#include "Vostrand/account/LoginFirstFlowModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

// What LoginFirstFlowView takes from the view environment: the composition root makes one with the flow's
// dependencies and hands it to the window that presents the onboarding sheet. Each sheet asks it for a new flow.
class LoginFirstEnvironment : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application")

public:
    explicit LoginFirstEnvironment(LoginFirstFlowModel::Dependencies dependencies, QObject* parent = nullptr);

    // A new flow starting at "signIn" or "consentConfirm" (anything else starts at "signIn"), owned by `owner` (the
    // view that shows it), never by QML's garbage collector.
    Q_INVOKABLE vostrand::LoginFirstFlowModel* createFlow(const QString& initialStep, QObject* owner) const;

private:
    LoginFirstFlowModel::Dependencies m_dependencies;
};

} // namespace vostrand
