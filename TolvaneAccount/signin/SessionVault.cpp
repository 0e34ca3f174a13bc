/*
 * Keeps the account session as one JSON item in the storage, with a copy in memory for callers
 * that must not wait for it. The writing methods encode first, then take m_lock, check their
 * conditions, store the data and update the copy last. remember() takes m_knownLock while m_lock
 * may be held; nothing here takes them the other way round, and new code must keep that order. A
 * refresh takes epoch() when it starts and hands it back with its result, which is dropped if the
 * number has moved on.
 */
#include "TolvaneAccount/signin/SessionVault.h"

#include "TolvaneAccount/session/KeychainStorage.h"

namespace tolvane {

SessionVault::SessionVault(std::shared_ptr<TolvaneAccountDataStorage> storage,
                           std::shared_ptr<const platform::Clock> clock)
    : m_storage(std::move(storage))
    , m_clock(std::move(clock))
{
}

std::optional<StoredSession> SessionVault::read() const
{
    return readChecked().session;
}

SessionVault::Read SessionVault::readChecked() const
{
    const auto read = m_storage->readData(KeychainStorage::Keys::session);
    // Returns before remember(), so a store that cannot be read for a moment does not wipe the
    // known copy.
    if (read.status == TolvaneAccountDataStorage::ReadStatus::failed)
        return {std::nullopt, true};
    Read result;
    if (read.status == TolvaneAccountDataStorage::ReadStatus::present) {
        // An item that does not decode counts as no session rather than as a failed read: `failed`
        // stays false and the known copy is cleared.
        try {
            result.session = TolvaneJSON::decode<StoredSession>(read.data);
        } catch (const JsonDecodeError&) {
        }
    }
    remember(result.session);
    return result;
}

std::optional<StoredSession> SessionVault::known() const
{
    const std::lock_guard lock(m_knownLock);
    return m_known;
}

void SessionVault::remember(std::optional<StoredSession> session) const
{
    const std::lock_guard lock(m_knownLock);
    m_known = std::move(session);
}

void SessionVault::write(const StoredSession& session)
{
    const QByteArray data = TolvaneJSON::encode(session);
    const std::lock_guard lock(m_lock);
    // When this throws, remember() is not reached and the known copy keeps its previous value.
    m_storage->setData(data, KeychainStorage::Keys::session);
    remember(session);
}

bool SessionVault::writeInEpoch(const StoredSession& session, Epoch epoch)
{
    const QByteArray data = TolvaneJSON::encode(session);
    const std::lock_guard lock(m_lock);
    // beginEpoch() takes no lock, so a new epoch may start just after this check. A removal that
    // follows it still waits for m_lock and therefore comes after this write.
    if (epoch != m_epoch.load())
        return false;
    m_storage->setData(data, KeychainStorage::Keys::session);
    remember(session);
    return true;
}

bool SessionVault::rotate(const QString& spentToken, const TasResponse& reply, Epoch epoch)
{
    const StoredSession session = sessionFrom(reply);
    const QByteArray data = TolvaneJSON::encode(session);
    const std::lock_guard lock(m_lock);
    if (epoch != m_epoch.load())
        return false;
    // read() takes only m_knownLock, so calling it with the non-recursive m_lock held does not
    // deadlock. A failed read looks like an absent session here, and the reply is dropped with
    // false.
    const auto stored = read();
    // A session that a sign-in or sign-out replaced since the refresh began stays as it is.
    if (!stored || !stored->refreshToken || *stored->refreshToken != spentToken)
        return false;
    m_storage->setData(data, KeychainStorage::Keys::session);
    remember(session);
    return true;
}

void SessionVault::remove()
{
    const std::lock_guard lock(m_lock);
    m_storage->deleteData(KeychainStorage::Keys::session);
    // Given up either way: no one uses it from here on.
    remember(std::nullopt);
}

void SessionVault::removeReporting()
{
    const std::lock_guard lock(m_lock);
    // Cleared before the delete, so known() gives nothing even when the storage call throws.
    remember(std::nullopt);
    m_storage->deleteDataReporting(KeychainStorage::Keys::session);
}

StoredSession SessionVault::sessionFrom(const TasResponse& reply) const
{
    return StoredSession {reply.tas,
                          reply.refreshToken,
                          reply.expiresAt,
                          TolvaneAccount {reply.tolvaneAccountId, reply.email, std::nullopt},
                          reply.appSlug,
                          m_clock->now()};
}

} // namespace tolvane
