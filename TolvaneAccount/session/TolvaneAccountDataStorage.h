#pragma once

#include "TolvaneAccount/session/JsonDecodeError.h"
#include "TolvaneAccount/session/TolvaneJSON.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvane {

// Byte items under text keys, kept beyond the process (KeychainStorage) or for a test (InMemoryStorage).
// Writes report failures (TolvaneError::keychainFailure) and leave the previous value as it was. getData and
// deleteData never report: any failure reads as nothing stored. Callers that would replace or give up an item on
// "nothing stored" (a key, an install id, a session) read with readData, which tells an absent item from a read
// that failed (a locked collection, a dismissed prompt, a bus time-out). Implementations are safe from any thread.
class TolvaneAccountDataStorage {
public:
    virtual ~TolvaneAccountDataStorage() = default;

    enum class ReadStatus { present, absent, failed };
    struct ReadResult {
        ReadStatus status = ReadStatus::absent;
        QByteArray data; // only when present
        // Why a read failed, in the statuses a failed write reports (KeychainStorage); 0 when the storage cannot tell.
        std::int32_t failure = 0;
    };

    virtual void setData(const QByteArray& data, const QString& key) = 0; // throws TolvaneError
    virtual ReadResult readData(const QString& key) const = 0;
    std::optional<QByteArray> getData(const QString& key) const
    {
        ReadResult read = readData(key);
        if (read.status != ReadStatus::present)
            return std::nullopt;
        return std::move(read.data);
    }
    virtual void deleteData(const QString& key) = 0;
    // The same for callers that must know the item is gone: a failure other than "nothing stored" throws
    // TolvaneError::keychainFailure. Storages that cannot fail to delete keep this default.
    virtual void deleteDataReporting(const QString& key) { deleteData(key); }

    // The record under `key`; nothing when absent, unreadable or not a T.
    template <class T>
    std::optional<T> getJSON(const QString& key) const
    {
        const auto data = getData(key);
        if (!data)
            return std::nullopt;
        try {
            return TolvaneJSON::decode<T>(*data);
        } catch (const JsonDecodeError&) {
            return std::nullopt;
        }
    }

    // Encodes first (outside any lock), then writes; throws what setData throws.
    template <class T>
    void setJSON(const T& value, const QString& key)
    {
        setData(TolvaneJSON::encode(value), key);
    }
};

} // namespace tolvane
