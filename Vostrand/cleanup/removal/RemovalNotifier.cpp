/*
 * Turns the removed paths from standard strings into Qt byte arrays, byte for byte, and emits them
 * as one signal.
 */
#include "Vostrand/cleanup/removal/RemovalNotifier.h"

namespace vostrand {

void RemovalNotifier::report(const std::vector<std::string>& paths)
{
    QList<QByteArray> list;
    list.reserve(static_cast<qsizetype>(paths.size()));
    for (const std::string& path : paths)
        list.append(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
    emit itemsRemoved(list);
}

} // namespace vostrand
