#pragma once

#include "Platform/HttpTransport.h"
#include "Vostrand/account/Account.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace vostrand {

// Records what a new user agreed to when the account was made through Sign in with Apple: one consent record each
// for the terms and the privacy policy at the identity service (with the session's bearer token and a DPoP proof),
// then, when the marketing box stayed ticked, the e-mail capture at the marketing-contact service (no credentials).
//
// Best effort: nothing is retried, stored or reported to the caller; each failure is one "warn" line of category
// "consent". Requests go one after the other, each bounded by the timeout. An endpoint that is empty or not
// secure (TolvaneConfig::isSecureEndpoint) gets nothing. GUI thread; submit() holds the service and the account by
// reference, so both must outlive the task.
class SignupConsentService {
public:
    static constexpr const char* consentVersion = "v1-2026-06";
    static constexpr const char* surface = "vostrand_mac_siwa_confirm";
    static constexpr const char* verbatimText =
        "By creating an account you agree to the Terms of Service and Privacy Policy";
    static constexpr const char* marketingConsentText = "Send me app updates & offers from Tolvane Studios";
    static constexpr const char* marketingListSlug = "vostrand_marketing";
    static constexpr const char* appSlug = "vostrand";
    static constexpr const char* sourceType = "signup";
    static constexpr const char* consentsPath = "/api/account/consents";
    static constexpr const char* capturePath = "/api/v1/contacts/capture";
    static constexpr std::chrono::milliseconds defaultTimeout {8000};

    struct Config {
        std::shared_ptr<platform::HttpTransport> transport;
        QUrl identityURL;  // base of the consents endpoint
        QUrl marketingURL; // base of the capture endpoint
        std::chrono::milliseconds timeout {defaultTimeout};
        // The user's region as a two-letter code, empty when the locale has none.
        std::function<QString()> region = systemRegion;
        // Where the "warn"/"consent" lines go; the diagnostics log by default.
        std::function<void(const QString&)> warn = logToDiagnostics;
    };

    explicit SignupConsentService(Config config);

    QCoro::Task<void> submit(Account& account, bool marketingChecked, bool touched);

    // "default_checked" only for a box that stood ticked from the start in the region "US"; else "explicit_checkbox".
    QString consentMethod(bool marketingChecked, bool touched) const;

    // The system locale's territory as its code ("US"), empty without one.
    static QString systemRegion();
    static void logToDiagnostics(const QString& message);

private:
    // Coroutines take their arguments by value: they outlive the caller's temporaries.
    QCoro::Task<void> postConsent(QUrl url, QString kind, QString tas, Account& account);
    QCoro::Task<void> postMarketingCapture(QString email, std::optional<QString> accountID, QString method);
    // Sends and logs "<label> error: ..." or "<label> failed: <status>".
    QCoro::Task<void> send(platform::HttpRequest request, QString label);
    // The endpoint, or none (with one warning) when it must get nothing.
    std::optional<QUrl> endpoint(const QUrl& base, const char* path, const QString& label) const;

    Config m_config;
};

} // namespace vostrand
