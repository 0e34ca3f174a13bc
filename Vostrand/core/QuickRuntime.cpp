#include "Vostrand/core/QuickRuntime.h"

#include <QByteArray>
#include <QQuickStyle>
#include <QString>
#include <QtGlobal>

#include <limits>

namespace vostrand::QuickRuntime {

void configure()
{
    // The number of calls after which a function is compiled; each engine reads it as it is made.
    if (!qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"))
        qputenv("QV4_JIT_CALL_THRESHOLD", QByteArray::number(std::numeric_limits<int>::max()));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

} // namespace vostrand::QuickRuntime
