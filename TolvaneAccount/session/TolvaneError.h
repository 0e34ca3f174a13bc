#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace tolvane {

// The account library's one error type, thrown through its coroutines and shown to the user through
// errorDescription(). A value: compared by kind and payload. It keeps no lower-level error, only the payload.
class TolvaneError : public std::exception {
public:
    enum class Kind {
        serverError,
        malformedResponse,
        authorizationFailed,
        keychainFailure,
        clientKilled,
        requiresUpgrade,
        dpopUnavailable,
        notSignedIn,
        sessionExpired,
        networkUnavailable,
        authorizationCancelled,
    };

    static TolvaneError serverError(std::int64_t status, std::optional<QString> code = std::nullopt);
    static TolvaneError malformedResponse(std::optional<QString> field = std::nullopt);
    static TolvaneError authorizationFailed(QString reason);
    static TolvaneError keychainFailure(std::int32_t status);
    static TolvaneError clientKilled(std::optional<QUrl> replacement = std::nullopt);
    static TolvaneError requiresUpgrade(QString minVersion);
    static TolvaneError dpopUnavailable(QString reason);
    static TolvaneError notSignedIn() { return TolvaneError(Kind::notSignedIn); }
    static TolvaneError sessionExpired() { return TolvaneError(Kind::sessionExpired); }
    static TolvaneError networkUnavailable() { return TolvaneError(Kind::networkUnavailable); }
    static TolvaneError authorizationCancelled() { return TolvaneError(Kind::authorizationCancelled); }

    Kind kind() const { return m_kind; }
    // Payloads; each is set only for the kinds that carry it.
    std::int64_t status() const { return m_status; }          // serverError; keychainFailure (32-bit)
    const std::optional<QString>& code() const { return m_text; }       // serverError
    const std::optional<QString>& field() const { return m_text; }      // malformedResponse
    QString reason() const { return m_text.value_or(QString()); }      // authorizationFailed, dpopUnavailable
    QString minVersion() const { return m_text.value_or(QString()); }  // requiresUpgrade
    const std::optional<QUrl>& replacement() const { return m_replacement; } // clientKilled

    // The user-facing text.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const TolvaneError& a, const TolvaneError& b)
    {
        return a.m_kind == b.m_kind && a.m_status == b.m_status && a.m_text == b.m_text
            && a.m_replacement == b.m_replacement;
    }

private:
    explicit TolvaneError(Kind kind, std::int64_t status = 0, std::optional<QString> text = std::nullopt,
                          std::optional<QUrl> replacement = std::nullopt);

    Kind m_kind;
    std::int64_t m_status;
    std::optional<QString> m_text;
    std::optional<QUrl> m_replacement;
    std::string m_what;
};

} // namespace tolvane
