#include "TolvaneAccount/signin/SessionVault.h"

#include "TolvaneAccount/session/KeychainStorage.h"

namespace tolvane {

SessionVault::SessionVault(std::shared_ptr<TolvaneAccountDataStorage> storage, const platform::Clock& clock)
    : m_storage(std::move(storage))
    , m_clock(clock)
{
}

std::optional<StoredSession> SessionVault::read() const
{
    return m_storage->getJSON<StoredSession>(KeychainStorage::Keys::session);
}

SessionVault::Read SessionVault::readChecked() const
{
    const auto read = m_storage->readData(KeychainStorage::Keys::session);
    if (read.status == TolvaneAccountDataStorage::ReadStatus::failed)
        return {std::nullopt, true};
    if (read.status == TolvaneAccountDataStorage::ReadStatus::absent)
        return {};
    try {
        return {TolvaneJSON::decode<StoredSession>(read.data), false};
    } catch (const JsonDecodeError&) {
        return {};
    }
}

void SessionVault::write(const StoredSession& session)
{
    const QByteArray data = TolvaneJSON::encode(session);
    const std::lock_guard lock(m_lock);
    m_storage->setData(data, KeychainStorage::Keys::session);
}

bool SessionVault::writeInEpoch(const StoredSession& session, Epoch epoch)
{
    const QByteArray data = TolvaneJSON::encode(session);
    const std::lock_guard lock(m_lock);
    if (epoch != m_epoch.load())
        return false;
    m_storage->setData(data, KeychainStorage::Keys::session);
    return true;
}

bool SessionVault::rotate(const QString& spentToken, const TasResponse& reply, Epoch epoch)
{
    const QByteArray data = TolvaneJSON::encode(sessionFrom(reply));
    const std::lock_guard lock(m_lock);
    if (epoch != m_epoch.load())
        return false;
    const auto stored = read();
    // A session that a sign-in or sign-out replaced since the refresh began stays as it is.
    if (!stored || !stored->refreshToken || *stored->refreshToken != spentToken)
        return false;
    m_storage->setData(data, KeychainStorage::Keys::session);
    return true;
}

void SessionVault::remove()
{
    const std::lock_guard lock(m_lock);
    m_storage->deleteData(KeychainStorage::Keys::session);
}

void SessionVault::removeReporting()
{
    const std::lock_guard lock(m_lock);
    m_storage->deleteDataReporting(KeychainStorage::Keys::session);
}

StoredSession SessionVault::sessionFrom(const TasResponse& reply) const
{
    return StoredSession {reply.tas,
                          reply.refreshToken,
                          reply.expiresAt,
                          TolvaneAccount {reply.tolvaneAccountId, reply.email, std::nullopt},
                          reply.appSlug,
                          m_clock.now()};
}

} // namespace tolvane
