#pragma once

#include "TolvaneAccount/session/AppleIdAuthorizer.h"
#include "TolvaneAccount/session/BrowserLauncher.h"
#include "TolvaneAccount/signin/SignInDrivers.h"

#include <memory>

namespace tolvane {

// The production drivers behind the manager's seams: the OAuth driver over a browser launcher, and the Apple
// driver over the platform's sheet (none on Linux).
BrowserSignInDriverFactory oauthSignInDrivers(std::shared_ptr<BrowserLauncher> launcher);
AppleSignInDriverFactory appleSignInDrivers(std::shared_ptr<AppleIdAuthorizer> authorizer);

} // namespace tolvane
