// libsecret first: its GLib headers use the word "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include "TolvaneAccount/session/KeychainStorage.h"

#include "TolvaneAccount/session/TolvaneError.h"

#include <memory>
#include <optional>

namespace tolvane {

namespace {

const SecretSchema* schema()
{
    static const SecretSchema value {
        "com.tolvane.account",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

std::int32_t statusOf(const GError& error)
{
    if (error.domain == SECRET_ERROR && error.code == SECRET_ERROR_IS_LOCKED)
        return KeychainStorage::statusLocked;
    if (error.domain == G_IO_ERROR && error.code == G_IO_ERROR_CANCELLED)
        return KeychainStorage::statusLocked; // the unlock prompt was dismissed
    if (error.domain == G_IO_ERROR || error.domain == G_DBUS_ERROR)
        return KeychainStorage::statusNoSecretService;
    return KeychainStorage::statusOther;
}

// A lookup gives no value both when nothing matches and when the matching item stays locked (an unlock prompt
// the user dismissed): a search that does not unlock tells the two apart. Nothing when no item matches; else the
// status of the read that could not be made (a failed search counts as an item that exists).
std::optional<std::int32_t> unreadableItem(const QByteArray& service, const QByteArray& account)
{
    GError* raw = nullptr;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_NONE, nullptr, &raw, "service",
                                               service.constData(), "account", account.constData(), nullptr);
    const ErrorPtr error(raw);
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (error)
        return statusOf(*error);
    if (found)
        return KeychainStorage::statusLocked;
    return std::nullopt;
}

} // namespace

KeychainStorage::KeychainStorage(const QString& appSlug, std::optional<QString> accessGroup)
    : m_service(QStringLiteral("com.tolvane.account.") + appSlug)
    , m_accessGroup(std::move(accessGroup))
{
}

void KeychainStorage::setData(const QByteArray& data, const QString& key)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = key.toUtf8();
    const QByteArray label = service + " " + account;
    ValuePtr value(secret_value_new(data.constData(), data.size(), "application/octet-stream"));
    GError* raw = nullptr;
    // Store replaces an item with the same attributes: one item per key.
    const bool stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                          value.get(), nullptr, &raw, "service", service.constData(),
                                                          "account", account.constData(), nullptr);
    const ErrorPtr error(raw);
    if (!stored)
        throw TolvaneError::keychainFailure(error ? statusOf(*error) : statusOther);
}

TolvaneAccountDataStorage::ReadResult KeychainStorage::readData(const QString& key) const
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = key.toUtf8();
    GError* raw = nullptr;
    const ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw, "service", service.constData(),
                                                            "account", account.constData(), nullptr));
    const ErrorPtr error(raw);
    if (error)
        return {ReadStatus::failed, {}, statusOf(*error)};
    if (!value) {
        if (const auto unreadable = unreadableItem(service, account))
            return {ReadStatus::failed, {}, *unreadable};
        return {ReadStatus::absent, {}};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {ReadStatus::present, QByteArray(bytes, static_cast<qsizetype>(length))};
}

void KeychainStorage::deleteData(const QString& key)
{
    try {
        deleteDataReporting(key);
    } catch (const TolvaneError&) {
    }
}

void KeychainStorage::deleteDataReporting(const QString& key)
{
    const QByteArray service = m_service.toUtf8();
    const QByteArray account = key.toUtf8();
    GError* raw = nullptr;
    // False without an error means nothing matched: already gone.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", service.constData(), "account",
                               account.constData(), nullptr);
    const ErrorPtr error(raw);
    if (error)
        throw TolvaneError::keychainFailure(statusOf(*error));
}

} // namespace tolvane
