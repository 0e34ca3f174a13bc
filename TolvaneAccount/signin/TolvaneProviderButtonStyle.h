#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tolvane {

// The look of the sign-in views: light or dark, carrying the accent colour. Every colour the screen and its buttons
// draw comes from here, so a host only picks the case that matches the background it supplies.
class TolvaneProviderButtonStyle {
    Q_GADGET
    QML_VALUE_TYPE(providerButtonStyle)
    Q_PROPERTY(bool isDark READ isDark CONSTANT)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor primaryText READ primaryText CONSTANT)
    Q_PROPERTY(QColor title READ title CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondaryText CONSTANT)
    Q_PROPERTY(QColor errorText READ errorText CONSTANT)
    Q_PROPERTY(QColor textOnAccent READ textOnAccent CONSTANT)
    Q_PROPERTY(QColor offlineOutline READ offlineOutline CONSTANT)
    Q_PROPERTY(QColor appleFill READ appleFill CONSTANT)
    Q_PROPERTY(QColor appleContent READ appleContent CONSTANT)
    Q_PROPERTY(QColor googleFill READ googleFill CONSTANT)
    Q_PROPERTY(QColor googleOutline READ googleOutline CONSTANT)
    Q_PROPERTY(QColor googleContent READ googleContent CONSTANT)
    Q_PROPERTY(QColor emailFill READ emailFill CONSTANT)
    Q_PROPERTY(QColor emailContent READ emailContent CONSTANT)
    Q_PROPERTY(QColor cancelText READ cancelText CONSTANT)

public:
    enum class Kind { light, dark };

    // Dark, with a blue accent: what a view shows before its host hands it a style.
    TolvaneProviderButtonStyle() = default;
    static TolvaneProviderButtonStyle light(const QColor& accent) { return {Kind::light, accent}; }
    static TolvaneProviderButtonStyle dark(const QColor& accent) { return {Kind::dark, accent}; }

    Kind kind() const { return m_kind; }
    bool isDark() const { return m_kind == Kind::dark; }
    QColor accent() const { return m_accent; }

    QColor primaryText() const;
    QColor title() const;
    QColor secondaryText() const;
    QColor errorText() const;
    QColor textOnAccent() const;
    // The offline card's outline: secondary text with its opacity scaled by 0.35.
    QColor offlineOutline() const;

    QColor appleFill() const;
    QColor appleContent() const;
    QColor googleFill() const;
    QColor googleOutline() const;
    QColor googleContent() const;
    QColor emailFill() const { return m_accent; }
    QColor emailContent() const { return textOnAccent(); }
    QColor cancelText() const;

private:
    TolvaneProviderButtonStyle(Kind kind, const QColor& accent)
        : m_kind(kind)
        , m_accent(accent)
    {
    }

    Kind m_kind = Kind::dark;
    QColor m_accent = QColor::fromRgbF(0.0f, 0.48f, 1.0f);
};

} // namespace tolvane
