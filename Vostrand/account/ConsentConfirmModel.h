#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

namespace vostrand {

// The state behind the sign-up consent screen: the marketing opt-in (ticked from the start only in the region
// "US", read once at creation), whether the user touched it, and the one submission of the consents.
// continueTapped() submits once (further taps while it runs are ignored), then emits continued(). The submission
// holds the model weakly: a model that goes away while it runs emits nothing. GUI thread.
class ConsentConfirmModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the login-first flow")
    Q_PROPERTY(bool marketingChecked READ marketingChecked NOTIFY marketingCheckedChanged)
    Q_PROPERTY(bool touched READ touched NOTIFY touchedChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)
    Q_PROPERTY(QString termsText READ termsText CONSTANT)
    Q_PROPERTY(QString headline READ headline CONSTANT)
    Q_PROPERTY(QString marketingText READ marketingText CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)

public:
    // Records the consents with the values given; returns when every request has finished. Never throws.
    using Submit = std::function<QCoro::Task<void>(bool marketingChecked, bool touched)>;

    ConsentConfirmModel(const QString& region, const QUrl& termsURL, const QUrl& privacyURL, Submit submit,
                        QObject* parent = nullptr);

    bool marketingChecked() const { return m_marketingChecked; }
    bool touched() const { return m_touched; }
    bool submitting() const { return m_submitting; }
    // The sentence with its two links as styled text (links take the accent there, which Markdown links cannot in
    // this Qt); the plain sentence when a link is not an http(s) address.
    QString termsText() const { return m_termsText; }
    static QString headline();
    static QString marketingText();
    static QColor background();
    static QColor accent();

    static QString termsTextFor(const QUrl& termsURL, const QUrl& privacyURL);

    Q_INVOKABLE void toggleMarketing();
    Q_INVOKABLE void continueTapped();

signals:
    void marketingCheckedChanged();
    void touchedChanged();
    void submittingChanged();
    void continued();
    // A link of the terms sentence was pressed.
    void linkActivated(const QUrl& link);

private:
    void setSubmitting(bool submitting);

    Submit m_submit;
    QString m_termsText;
    bool m_marketingChecked;
    bool m_touched = false;
    bool m_submitting = false;
};

} // namespace vostrand
