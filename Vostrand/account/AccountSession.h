#pragma once

#include <QString>

namespace vostrand {

// The signed-in session as the application's clients read it: the session token with the account it belongs to.
struct AccountSession {
    QString tas;
    QString accountID;
    QString email;
    friend bool operator==(const AccountSession&, const AccountSession&) = default;
};

} // namespace vostrand
