#include "Vostrand/account/LoginFirstEnvironment.h"

#include <QQmlEngine>

namespace vostrand {

LoginFirstEnvironment::LoginFirstEnvironment(LoginFirstFlowModel::Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

LoginFirstFlowModel* LoginFirstEnvironment::createFlow(const QString& initialStep, QObject* owner) const
{
    const LoginFirstStep step = initialStep == QLatin1String("consentConfirm") ? LoginFirstStep::consentConfirm
                                                                               : LoginFirstStep::signIn;
    auto* flow = new LoginFirstFlowModel(step, m_dependencies, owner);
    QQmlEngine::setObjectOwnership(flow, QQmlEngine::CppOwnership);
    return flow;
}

} // namespace vostrand
