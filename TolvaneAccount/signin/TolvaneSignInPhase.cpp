/*
 * Turns a phase's kind into the name QML reads; ready breaks out of the switch and takes the final
 * return.
 */
#include "TolvaneAccount/signin/TolvaneSignInPhase.h"

namespace tolvane {

QString TolvaneSignInPhase::name() const
{
    switch (m_kind) {
    case Kind::error:
        return QStringLiteral("error");
    case Kind::busy:
        return QStringLiteral("busy");
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::ready:
        break;
    }
    return QStringLiteral("ready");
}

} // namespace tolvane
