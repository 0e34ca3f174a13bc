/*
 * Sends the sign-up records as a chain of coroutines started by submit(): the consent records
 * first, then the marketing capture. Both kinds pass endpoint(), which decides whether a URL may
 * be used, and end in send(), which turns transport failures into warnings. That keeps the steps
 * independent, so one that fails does not stop those after it. The session is read once at the
 * start and its values are handed down the chain.
 */
#include "Vostrand/account/SignupConsentService.h"

#include "Platform/UrlJoin.h"
#include "TolvaneAccount/session/TolvaneConfig.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace vostrand {

namespace {

// A session token without this prefix makes submit() send nothing at all.
const QString tasPrefix = QStringLiteral("tas_");
// An account ID without this prefix is only left out of the marketing capture, which still goes
// out.
const QString accountIdPrefix = QStringLiteral("ta_");

QByteArray compactJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

SignupConsentService::SignupConsentService(Config config)
    : m_config(std::move(config))
{
}

QString SignupConsentService::systemRegion()
{
    // A locale without a territory gives an empty code, which consentMethod() treats like a region
    // other than "US".
    const QLocale::Territory territory = QLocale::system().territory();
    if (territory == QLocale::AnyTerritory)
        return {};
    return QLocale::territoryToCode(territory);
}

void SignupConsentService::logToDiagnostics(const QString& message)
{
    DiagnosticLog::shared().log(QStringLiteral("warn"), QStringLiteral("consent"), message);
}

QString SignupConsentService::consentMethod(bool marketingChecked, bool touched) const
{
    // The region matters only for a ticked box nobody touched: (true, false) gives
    // "default_checked" in "US" but "explicit_checkbox" in "DE", and (true, true) gives
    // "explicit_checkbox" in both. A missing region callback counts as an empty region.
    if (!marketingChecked || touched)
        return QStringLiteral("explicit_checkbox");
    const QString region = m_config.region ? m_config.region() : QString();
    return region == QLatin1String("US") ? QStringLiteral("default_checked") : QStringLiteral("explicit_checkbox");
}

QCoro::Task<void> SignupConsentService::submit(Account& account, bool marketingChecked, bool touched)
{
    // This local copy lives across the awaits below, so the requests use the same token and e-mail
    // even if the account's session changes meanwhile.
    const std::optional<AccountSession> session = account.currentSession();
    if (!session || !session->tas.startsWith(tasPrefix)) {
        m_config.warn(QStringLiteral("missing TAS; skipping consent capture"));
        co_return;
    }
    // A refused endpoint skips both consent records with a single warning; the marketing capture
    // is still tried.
    if (const std::optional<QUrl> url = endpoint(m_config.identityURL, consentsPath, QStringLiteral("consent"))) {
        // Awaiting inside the loop keeps the order: "privacy" is sent only once "terms" has been
        // answered or has failed.
        for (const char* kind : {"terms", "privacy"}) {
            auto posted = postConsent(*url, QString::fromLatin1(kind), session->tas, account);
            co_await posted;
        }
    }
    if (!marketingChecked)
        co_return;
    // An address of nothing but spaces counts as empty and ends the task without a request.
    const QString email = session->email.trimmed();
    if (email.isEmpty())
        co_return;
    std::optional<QString> accountID;
    if (session->accountID.startsWith(accountIdPrefix))
        accountID = session->accountID;
    // The box is known to be ticked at this point, hence the literal true.
    auto captured = postMarketingCapture(email, accountID, consentMethod(true, touched));
    co_await captured;
}

std::optional<QUrl> SignupConsentService::endpoint(const QUrl& base, const char* path, const QString& label) const
{
    const QUrl url = platform::joinUrl(base, QString::fromLatin1(path));
    if (url.isEmpty()) {
        m_config.warn(label + QStringLiteral(" skipped: no endpoint configured"));
        return std::nullopt;
    }
    if (!tolvane::TolvaneConfig::isSecureEndpoint(url)) {
        m_config.warn(label + QStringLiteral(" skipped: endpoint is not secure"));
        return std::nullopt;
    }
    return url;
}

QCoro::Task<void> SignupConsentService::postConsent(QUrl url, QString kind, QString tas, Account& account)
{
    const QString label = QStringLiteral("consent ") + kind;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = m_config.timeout;
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Authorization", "Bearer " + tas.toUtf8());
    try {
        // A DPoP proof is bound to one method, URL and token, so these arguments must match the
        // request built above. An account that returns no proof leaves the header off, just as a
        // throwing one does.
        if (const auto proof = account.proof(url, "POST", tas))
            request.setHeader("DPoP", *proof);
    } catch (...) {
        // Without a proof the record still goes out with the bearer token alone.
    }
    request.body = compactJson({{QStringLiteral("kind"), kind},
                                {QStringLiteral("version"), QString::fromLatin1(consentVersion)},
                                {QStringLiteral("surface"), QString::fromLatin1(surface)},
                                {QStringLiteral("verbatim_text"), QString::fromLatin1(verbatimText)}});
    auto sent = send(std::move(request), label);
    co_await sent;
}

QCoro::Task<void> SignupConsentService::postMarketingCapture(QString email, std::optional<QString> accountID,
                                                             QString method)
{
    const QString label = QStringLiteral("marketing capture");
    const std::optional<QUrl> url = endpoint(m_config.marketingURL, capturePath, label);
    if (!url)
        co_return;
    QJsonObject body {{QStringLiteral("email"), email},
                      {QStringLiteral("list_slug"), QString::fromLatin1(marketingListSlug)},
                      {QStringLiteral("app_slug"), QString::fromLatin1(appSlug)},
                      {QStringLiteral("source_type"), QString::fromLatin1(sourceType)},
                      {QStringLiteral("consent_method"), method},
                      {QStringLiteral("consent_text"), QString::fromUtf8(marketingConsentText)},
                      {QStringLiteral("consent_version"), QString::fromLatin1(consentVersion)}};
    // The key is left out when there is no usable ID, rather than sent empty.
    if (accountID)
        body.insert(QStringLiteral("tolvane_account_id"), *accountID);
    platform::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.timeout = m_config.timeout;
    request.setHeader("Content-Type", "application/json");
    request.body = compactJson(body);
    auto sent = send(std::move(request), label);
    co_await sent;
}

QCoro::Task<void> SignupConsentService::send(platform::HttpRequest request, QString label)
{
    if (!m_config.transport) {
        m_config.warn(label + QStringLiteral(" error: no network transport"));
        co_return;
    }
    std::optional<platform::HttpReply> reply;
    QString failure;
    // Exceptions stop here because they would otherwise resurface at the awaits in submit(): a
    // failed "terms" record would then keep "privacy" and the marketing capture from being sent.
    // An empty reply marks the failure for the check below.
    try {
        auto task = m_config.transport->send(std::move(request));
        reply = co_await task;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!reply) {
        m_config.warn(label + QStringLiteral(" error: ") + failure);
        co_return;
    }
    // The label tells the records apart in the log, for example "consent terms failed: 503".
    if (reply->status && !reply->isSuccess())
        m_config.warn(label + QStringLiteral(" failed: ") + QString::number(*reply->status));
}

} // namespace vostrand
