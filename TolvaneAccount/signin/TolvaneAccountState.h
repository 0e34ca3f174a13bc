#pragma once

#include "TolvaneAccount/session/TolvaneAccount.h"
#include "TolvaneAccount/session/TolvaneError.h"

#include <optional>

namespace tolvane {

// The account manager's session state: signing in (always entered with `pending` true), signed in with an
// account, failed with the error of the last sign-in, or signed out (the initial state). A value, compared by case
// and payload.
class TolvaneAccountState {
public:
    enum class Kind { signingIn, signedIn, failed, signedOut };

    TolvaneAccountState() = default;
    static TolvaneAccountState signingIn(bool pending) { return TolvaneAccountState(Kind::signingIn, pending, {}, {}); }
    static TolvaneAccountState signedIn(TolvaneAccount account)
    {
        return TolvaneAccountState(Kind::signedIn, false, std::move(account), {});
    }
    static TolvaneAccountState failed(TolvaneError error)
    {
        return TolvaneAccountState(Kind::failed, false, {}, std::move(error));
    }
    static TolvaneAccountState signedOut() { return {}; }

    Kind kind() const { return m_kind; }
    bool pending() const { return m_pending; }
    // Set only for signedIn and failed.
    const std::optional<TolvaneAccount>& account() const { return m_account; }
    const std::optional<TolvaneError>& error() const { return m_error; }

    friend bool operator==(const TolvaneAccountState&, const TolvaneAccountState&) = default;

private:
    TolvaneAccountState(Kind kind, bool pending, std::optional<TolvaneAccount> account, std::optional<TolvaneError> error)
        : m_kind(kind)
        , m_pending(pending)
        , m_account(std::move(account))
        , m_error(std::move(error))
    {
    }

    Kind m_kind = Kind::signedOut;
    bool m_pending = false;
    std::optional<TolvaneAccount> m_account;
    std::optional<TolvaneError> m_error;
};

} // namespace tolvane
