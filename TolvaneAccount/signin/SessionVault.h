#pragma once

#include "Platform/Clock.h"
#include "TolvaneAccount/session/StoredSession.h"
#include "TolvaneAccount/session/TasResponse.h"
#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane {

// The stored account session ("tolvane_session") and the session epoch that keeps late refreshes from
// resurrecting or overwriting a session: every sign-in, sign-out and reset opens a new epoch, and a refresh result
// is written only while the epoch it started in is still current.
//
// It also keeps the session as this process last read, wrote or removed it (known()), so that the GUI thread can
// tell the signed-in session's token without a storage call: every write and removal of the session item in the
// process goes through this vault.
//
// Safe from any thread: the read-compare-write steps run under one lock, which is never held across anything but
// the storage call; the known copy has a short lock of its own, never held across a storage call. Calls block on the
// storage (the Secret Service); the account manager runs them on its StorageWorker, whose jobs may outlive the
// manager: the vault shares the storage and the clock rather than refer into anything of the manager's.
class SessionVault {
public:
    using Epoch = std::uint64_t;

    SessionVault(std::shared_ptr<TolvaneAccountDataStorage> storage, std::shared_ptr<const platform::Clock> clock);

    TolvaneAccountDataStorage& storage() const { return *m_storage; }

    Epoch epoch() const { return m_epoch.load(); }
    Epoch beginEpoch() { return ++m_epoch; }

    // Nothing when absent, unreadable or not a session.
    std::optional<StoredSession> read() const;
    // The session as last read, written or removed here, without a storage call; nothing before the first read.
    std::optional<StoredSession> known() const;
    // The same, telling a store that could not be read (failed) from one without a session.
    struct Read {
        std::optional<StoredSession> session;
        bool failed = false;
    };
    Read readChecked() const;
    // Throws TolvaneError (keychainFailure) and leaves the stored item as it was.
    void write(const StoredSession& session);
    // Writes only while `epoch` is current; false when a newer epoch began. Throws as write().
    bool writeInEpoch(const StoredSession& session, Epoch epoch);
    // The rotation of a refresh: replaces the stored session only while `epoch` is current and the stored refresh
    // token is the one the refresh spent. Throws as write().
    bool rotate(const QString& spentToken, const TasResponse& reply, Epoch epoch);
    // Failures ignored.
    void remove();
    // Throws TolvaneError (keychainFailure) when the item may still be there.
    void removeReporting();

    // The record a session reply is stored as: no sign-in methods in its account, issued now.
    StoredSession sessionFrom(const TasResponse& reply) const;

private:
    const std::shared_ptr<TolvaneAccountDataStorage> m_storage;
    const std::shared_ptr<const platform::Clock> m_clock;
    void remember(std::optional<StoredSession> session) const;

    std::atomic<Epoch> m_epoch {0};
    mutable std::mutex m_lock;
    mutable std::mutex m_knownLock;
    mutable std::optional<StoredSession> m_known;
};

} // namespace tolvane
