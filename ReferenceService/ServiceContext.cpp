/*
 * Gives the clock's current time as whole Unix seconds, dropping any fraction.
 */
#include "ReferenceService/ServiceContext.h"

#include <chrono>

namespace identity {

qint64 ServiceContext::nowSeconds() const
{
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

} // namespace identity
