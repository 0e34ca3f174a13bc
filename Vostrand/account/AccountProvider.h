#pragma once

#include "TolvaneAccount/session/OAuthDriver.h"

namespace vostrand {

// The providers the sign-in buttons offer. The account library's hint has the same cases, so the application passes
// it through unchanged; its raw values ("apple", "google", "email": platform::rawValue and fromRawValue) are what the
// buttons report and what the events record.
using AccountProvider = tolvane::OAuthDriver::ProviderHint;

} // namespace vostrand
