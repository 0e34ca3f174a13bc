#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace tolvane {
class TolvaneAccountManager;
} // namespace tolvane

namespace vostrand {

// What a quit waits for once the application's event loop has ended, all within one deadline: first a token refresh
// that is on the wire, then every job thread's queue (the refresh's rotation on the account's storage thread, a
// session written just before quitting, the analytics' keyring writes).
//
// Why the refresh: once the identity service answers it, the service has spent the stored refresh token. A rotation
// that never reaches the keyring leaves the spent token stored; the next launch presents it, and the service takes
// that for a stolen token and revokes the whole session family, so the user is signed out.
//
// The refresh's reply can only arrive through the event loop, so the wait for it runs one of its own. It takes no
// user input, and a quit asked for meanwhile (a second Ctrl+Q) does not end it: the application's loop has already
// ended, so nothing quits twice. What has not finished by the deadline is logged through `warn`; the caller then
// ends the process without the teardown that would run beside it.
//
// GUI thread, after QCoreApplication::exec() has returned.
class QuitSettlement {
public:
    using Warn = std::function<void(const QString& message)>;

    // True when the refresh (if any) has landed and every job thread has settled before `deadline`. `account` may be
    // null (the account is off).
    static bool settle(const tolvane::TolvaneAccountManager* account, std::chrono::steady_clock::time_point deadline,
                       const Warn& warn);

private:
    // Runs the event loop until no refresh is on the wire; false once `deadline` has passed first.
    static bool waitForRefresh(const tolvane::TolvaneAccountManager& account,
                               std::chrono::steady_clock::time_point deadline);
};

} // namespace vostrand
