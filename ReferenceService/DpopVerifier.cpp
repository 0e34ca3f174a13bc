/*
 * Decides whether a DPoP proof belongs to this request and, if so, returns the thumbprint of its
 * key. The proof is split and decoded, then its header, signature, target, time and token hash are
 * checked before its jti is compared with those already seen. That order means only a proof that
 * is good in every other way can take up a place among the remembered jti. Old jti are pruned just
 * before the lookup, which with a store also refreshes the row count that the limit relies on.
 */
#include "ReferenceService/DpopVerifier.h"

#include "ReferenceService/Base64Url.h"
#include "ReferenceService/Jose.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <chrono>
#include <cmath>

namespace identity {

namespace {

// Applied before the proof is split or decoded, which bounds the work done on unchecked input.
constexpr qsizetype kMaxProofBytes = 4096;

std::optional<QJsonObject> decodeObject(const QByteArray& part)
{
    const auto bytes = base64UrlDecode(part);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Only the claimed URL loses its query and fragment, so a claim ending in "/a?x=1" matches an
// expected "/a". The expected URL must come without either, or nothing would match it.
bool sameTarget(const QString& claimed, const QByteArray& expected)
{
    const QUrl claimedUrl(claimed, QUrl::StrictMode);
    const QUrl expectedUrl(QString::fromLatin1(expected), QUrl::StrictMode);
    if (!claimedUrl.isValid() || !expectedUrl.isValid())
        return false;
    return claimedUrl.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment) == expectedUrl;
}

} // namespace

DpopVerifier::DpopVerifier(const platform::Clock& clock, IdentityStore* store)
    : m_clock(clock)
    , m_store(store)
{
}

std::optional<QByteArray> DpopVerifier::verify(const QByteArray& proof, const QByteArray& method,
                                               const QByteArray& htu, const QByteArray* accessToken, Jti use)
{
    if (proof.isEmpty() || proof.size() > kMaxProofBytes)
        return std::nullopt;
    const QList<QByteArray> parts = proof.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const auto header = decodeObject(parts[0]);
    const auto claims = decodeObject(parts[1]);
    const auto signature = base64UrlDecode(parts[2]);
    if (!header || !claims || !signature)
        return std::nullopt;

    if (header->value(QLatin1String("typ")).toString() != QLatin1String("dpop+jwt")
        || header->value(QLatin1String("alg")).toString() != QLatin1String("ES256")
        || !header->value(QLatin1String("jwk")).isObject())
        return std::nullopt;
    const QJsonObject jwk = header->value(QLatin1String("jwk")).toObject();
    // The signature covers the encoded parts exactly as received. Encoding the parsed JSON again
    // could change key order or spacing and make good proofs fail.
    if (!verifyEs256(jwk, parts[0] + '.' + parts[1], *signature))
        return std::nullopt;

    if (claims->value(QLatin1String("htm")).toString().toLatin1() != method)
        return std::nullopt;
    if (!claims->value(QLatin1String("htu")).isString()
        || !sameTarget(claims->value(QLatin1String("htu")).toString(), htu))
        return std::nullopt;

    const QJsonValue iatValue = claims->value(QLatin1String("iat"));
    // The window is compared as doubles and iat is converted to an integer only after passing it,
    // so a huge value such as 1e300 is refused without an overflowing cast.
    const double iat = iatValue.toDouble(std::nan(""));
    if (!iatValue.isDouble() || !std::isfinite(iat) || iat != std::floor(iat))
        return std::nullopt;
    const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(m_clock.now().time_since_epoch()).count();
    // Both ends count: an iat 60 seconds before or after now passes, 61 does not.
    if (std::fabs(iat - static_cast<double>(now)) > kIatWindowSeconds)
        return std::nullopt;

    const QJsonValue ath = claims->value(QLatin1String("ath"));
    if (accessToken) {
        if (!ath.isString() || ath.toString().toLatin1() != sha256Base64Url(*accessToken))
            return std::nullopt;
    } else if (!ath.isUndefined()) {
        // A proof made for use with a token is refused where no token is expected, even if its
        // "ath" is null.
        return std::nullopt;
    }

    const QByteArray jti = claims->value(QLatin1String("jti")).toString().toUtf8();
    if (jti.isEmpty() || jti.size() > 256)
        return std::nullopt;
    forgetOldIdentifiers(now);
    if (seen(jti))
        return std::nullopt;
    // An iat of 1000 is remembered until 1060, the last second in which the window accepts it.
    // Pruning removes entries below the current second, so this one goes at 1061. A proof that
    // cannot be remembered is refused, since it could otherwise pass twice.
    if (use == Jti::spend && !remember(jti, static_cast<qint64>(iat) + kIatWindowSeconds))
        return std::nullopt;

    return jwkThumbprint(jwk);
}

void DpopVerifier::forgetOldIdentifiers(qint64 nowSeconds)
{
    // A proof whose iat left the window is refused anyway, so its jti need not be kept.
    if (nowSeconds == m_lastPruned)
        return;
    // Further proofs in the same second skip the pruning, and with it the count over the whole
    // table.
    m_lastPruned = nowSeconds;
    if (m_store) {
        m_store->run(QStringLiteral("DELETE FROM dpop_jti WHERE expires_at < ?"), {nowSeconds});
        m_remembered = m_store->scalar(QStringLiteral("SELECT count(*) FROM dpop_jti")).toLongLong();
        return;
    }
    for (auto it = m_seenJti.begin(); it != m_seenJti.end();)
        it = it.value() < nowSeconds ? m_seenJti.erase(it) : std::next(it);
}

bool DpopVerifier::seen(const QByteArray& jti)
{
    if (!m_store)
        return m_seenJti.contains(jti);
    // Stored as a hash: the identifiers are the client's text, of any bytes.
    return m_store->scalar(QStringLiteral("SELECT 1 FROM dpop_jti WHERE jti_hash = ?"), {sha256(jti)}).isValid();
}

// Records a jti that seen() has just reported as new. With a store, the count is raised by hand
// after each insert, so the limit holds between two prunings.
bool DpopVerifier::remember(const QByteArray& jti, qint64 until)
{
    if (!m_store) {
        if (m_seenJti.size() >= kMaxRememberedJti)
            return false;
        m_seenJti.insert(jti, until);
        return true;
    }
    if (m_remembered >= kMaxRememberedJti)
        return false;
    bool ok = true;
    m_store->run(QStringLiteral("INSERT INTO dpop_jti (jti_hash, expires_at) VALUES (?, ?)"), {sha256(jti), until},
                 &ok);
    if (ok)
        ++m_remembered;
    return ok;
}

} // namespace identity
