#pragma once

#include "Platform/TransportError.h"

#include <QString>

namespace vostrand {

// A sentence for a request that got no HTTP answer, fit to show to the user. Fixed texts only: the platform's own
// error strings carry the whole URL with its query.
QString networkErrorText(const platform::TransportError& error);

} // namespace vostrand
