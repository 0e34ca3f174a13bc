/*
 * Builds the fixed texts and colours of the consent screen and runs its submission. The tick and
 * the touched flag change in toggleMarketing(); continueTapped() copies both, hands them to the
 * submit function and emits continued() when that is done, with m_submitting turning away further
 * taps in between.
 */
#include "Vostrand/account/ConsentConfirmModel.h"

#include "Vostrand/account/SignupConsentService.h"
#include "Vostrand/core/ThemeColor.h"

#include <QPointer>

namespace vostrand {

namespace {

// A URL as a link target: only https and http, fully percent-encoded and escaped for the attribute, so that nothing
// in it can end the link early.
std::optional<QString> linkTarget(const QUrl& url)
{
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded)).toHtmlEscaped();
}

} // namespace

ConsentConfirmModel::ConsentConfirmModel(const QString& region, const QUrl& termsURL, const QUrl& privacyURL,
                                         Submit submit, QObject* parent)
    : QObject(parent)
    , m_submit(std::move(submit))
    , m_termsText(termsTextFor(termsURL, privacyURL))
    , m_marketingChecked(region == QLatin1String("US"))
{
}

QString ConsentConfirmModel::termsTextFor(const QUrl& termsURL, const QUrl& privacyURL)
{
    const auto terms = linkTarget(termsURL);
    const auto privacy = linkTarget(privacyURL);
    // Both links or neither: with one unusable address, say an ftp one for the terms, the whole
    // sentence falls back to plain text.
    if (!terms || !privacy)
        return QString::fromLatin1(SignupConsentService::verbatimText);
    return QStringLiteral("By creating an account you agree to the <a href=\"") + *terms
        + QStringLiteral("\">Terms of Service</a> and <a href=\"") + *privacy + QStringLiteral("\">Privacy Policy</a>");
}

QString ConsentConfirmModel::headline()
{
    return QStringLiteral("Finish creating your account");
}

QString ConsentConfirmModel::marketingText()
{
    return QString::fromUtf8(SignupConsentService::marketingConsentText);
}

QColor ConsentConfirmModel::background()
{
    return ThemeColor::vostrandBg().dark;
}

QColor ConsentConfirmModel::accent()
{
    return ThemeColor::vostrandCyan().dark;
}

void ConsentConfirmModel::toggleMarketing()
{
    // Stays true from the first toggle on, even when a second one brings the tick back: two taps
    // from ticked give ticked and touched.
    if (!m_touched) {
        m_touched = true;
        emit touchedChanged();
    }
    m_marketingChecked = !m_marketingChecked;
    emit marketingCheckedChanged();
}

void ConsentConfirmModel::setSubmitting(bool submitting)
{
    if (m_submitting == submitting)
        return;
    m_submitting = submitting;
    emit submittingChanged();
}

void ConsentConfirmModel::continueTapped()
{
    if (m_submitting)
        return;
    setSubmitting(true);
    // Handed to the coroutine as parameters, which live in its frame. Captures would die with the
    // lambda at the end of the statement, before a suspended submission resumes.
    const QPointer<ConsentConfirmModel> self(this);
    const bool checked = m_marketingChecked;
    const bool touched = m_touched;
    const Submit submit = m_submit;
    // Runs on after the task object is dropped; the values are those of this moment.
    [](QPointer<ConsentConfirmModel> self, Submit submit, bool checked, bool touched) -> QCoro::Task<void> {
        // Without a submit function there is nothing to wait for, and continued() goes out within
        // the tap itself.
        if (submit) {
            auto submitted = submit(checked, touched);
            co_await submitted;
        }
        if (!self)
            co_return;
        self->setSubmitting(false);
        emit self->continued();
    }(self, submit, checked, touched);
}

} // namespace vostrand
