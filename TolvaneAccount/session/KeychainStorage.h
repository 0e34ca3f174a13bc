#pragma once

#include "TolvaneAccount/session/TolvaneAccountDataStorage.h"

#include <cstdint>

namespace tolvane {

// Items in the Secret Service (libsecret), our keychain. Each key is one item of the schema "com.tolvane.account"
// with the string attributes "service" = "com.tolvane.account." + slug and "account" = the key, in the default
// (login) collection, which is the closest match to "after first unlock, this device only". Instances with the
// same slug share their items. Bytes are stored unchanged.
//
// There is no plaintext fallback: without a Secret Service writes throw and reads fail (readData says so;
// getData gives nothing).
// The access group has no meaning on Linux: it is kept and ignored.
//
// Calls block on D-Bus, without end while a prompt (an unlock, the creation of a missing default collection) waits
// for an answer. They are safe from any thread; the account runs them on its StorageWorker, never on the GUI thread
// or the global thread pool.
//
// Statuses of a failed write, in TolvaneError::keychainFailure, and of a failed read, in ReadResult::failure (GError
// codes of different domains overlap, so the cause is told by domain):
class KeychainStorage final : public TolvaneAccountDataStorage {
public:
    // No session bus, no Secret Service on it, or no answer from it in time (a D-Bus call that timed out).
    static constexpr std::int32_t statusNoSecretService = -25291;
    static constexpr std::int32_t statusLocked = -25308;          // collection locked, or the unlock prompt dismissed
    static constexpr std::int32_t statusOther = -2070;            // any other failure of the Secret Service

    // Fixed key names the library stores under.
    struct Keys {
        static inline const QString session = QStringLiteral("tolvane_session");
        static inline const QString dpopJwkThumbprint = QStringLiteral("tolvane_dpop_jkt");
        static inline const QString oidcAuthState = QStringLiteral("tolvane_oidc_authstate");
    };

    // Touches nothing in the Secret Service.
    KeychainStorage(const QString& appSlug, std::optional<QString> accessGroup);

    const QString& service() const { return m_service; }
    const std::optional<QString>& accessGroup() const { return m_accessGroup; }

    void setData(const QByteArray& data, const QString& key) override;
    ReadResult readData(const QString& key) const override;
    void deleteData(const QString& key) override;
    void deleteDataReporting(const QString& key) override;

private:
    QString m_service;
    std::optional<QString> m_accessGroup;
};

} // namespace tolvane
