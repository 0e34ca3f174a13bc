/*
 * Declares the object through which QML reads colours for the current appearance. A single flag,
 * m_dark, selects the value of every colour: the getters store nothing and look the colour up in
 * ThemeColor on each call. Each colour property names darkChanged as its notifier, so one signal
 * makes all bindings read again. The flag is set directly through setDark(), or worked out from
 * settings, palette and desktop preference once follow() has been called.
 */
#pragma once

#include "Vostrand/core/ThemeColor.h"
#include "Vostrand/settings/AppAppearance.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vostrand {

class AppSettings;

// The theme colours resolved for one appearance, for QML: every colour a view draws comes from here (ThemeColor
// holds both values of each), so no QML file picks a light or dark value itself. After follow(), the appearance
// comes from the settings ("system" asks the application palette and follows its changes). Main thread only.
// Not final: QML's type registration derives from it.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the theme")
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor vostrandCyan READ vostrandCyan NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor vostrandBg READ vostrandBg NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor vostrandCard READ vostrandCard NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor vostrandElevated READ vostrandElevated NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor vostrandBorder READ vostrandBorder NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor text READ text NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor tertiaryText READ tertiaryText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor quaternaryText READ quaternaryText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor placeholderText READ placeholderText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor segmentText READ segmentText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor mapCaption READ mapCaption NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor textOnFill READ textOnFill NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor defaultButtonText READ defaultButtonText NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor destructive READ destructive NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor warning READ warning NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor success READ success NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor cardShadowRing READ cardShadowRing NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor sizeBarTrack READ sizeBarTrack NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor alternateRow READ alternateRow NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor controlFill READ controlFill NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor controlFillPressed READ controlFillPressed NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor controlBorder READ controlBorder NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor controlLight READ controlLight NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor controlMidlight READ controlMidlight NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor switchTrack READ switchTrack NOTIFY darkChanged FINAL)
    Q_PROPERTY(QColor switchKnob READ switchKnob NOTIFY darkChanged FINAL)

public:
    explicit Theme(QObject* parent = nullptr);

    // Keeps a pointer to `settings` without owning it and applies its appearance at once. May be
    // called again with another object, which replaces the first. The application object should
    // exist by then: without it no event filter is installed and palette changes go unnoticed.
    void follow(const AppSettings& settings);

    // A pure function of its arguments: Light gives false and Dark gives true whatever the system
    // says, and System returns `systemIsDark`. So (Light, true) is false and (System, true) is
    // true.
    static bool resolvesDark(AppAppearance appearance, bool systemIsDark);
    // Whether the application palette is a dark one.
    static bool systemIsDark();

    // What the desktop says beyond the palette (the settings portal's colour scheme); none: the palette decides.
    void setSystemPrefersDark(std::optional<bool> prefersDark);

    bool dark() const { return m_dark; }
    // Also the write side of the `dark` property. Once settings are followed, a value set here
    // lasts only until the next update(), which works the flag out again.
    void setDark(bool dark);

    // These five are defined in the source file and the rest inline, but all work alike. A new
    // colour needs a getter like these and a property with darkChanged as its notifier, or its
    // bindings keep the old value after a switch.
    QColor vostrandCyan() const;
    QColor vostrandBg() const;
    QColor vostrandCard() const;
    QColor vostrandElevated() const;
    QColor vostrandBorder() const;
    QColor text() const { return ThemeColor::text().resolved(m_dark); }
    QColor primaryText() const { return ThemeColor::primaryText().resolved(m_dark); }
    QColor secondaryText() const { return ThemeColor::secondaryText().resolved(m_dark); }
    QColor tertiaryText() const { return ThemeColor::tertiaryText().resolved(m_dark); }
    QColor quaternaryText() const { return ThemeColor::quaternaryText().resolved(m_dark); }
    QColor placeholderText() const { return ThemeColor::placeholderText().resolved(m_dark); }
    QColor segmentText() const { return ThemeColor::segmentText().resolved(m_dark); }
    QColor mapCaption() const { return ThemeColor::mapCaption().resolved(m_dark); }
    QColor textOnFill() const { return ThemeColor::textOnFill().resolved(m_dark); }
    QColor defaultButtonText() const { return ThemeColor::defaultButtonText().resolved(m_dark); }
    QColor destructive() const { return ThemeColor::destructive().resolved(m_dark); }
    QColor warning() const { return ThemeColor::warning().resolved(m_dark); }
    QColor success() const { return ThemeColor::success().resolved(m_dark); }
    QColor shadow() const { return ThemeColor::shadow().resolved(m_dark); }
    QColor cardShadowRing() const { return ThemeColor::cardShadowRing().resolved(m_dark); }
    QColor sizeBarTrack() const { return ThemeColor::sizeBarTrack().resolved(m_dark); }
    QColor alternateRow() const { return ThemeColor::alternateRow().resolved(m_dark); }
    QColor controlFill() const { return ThemeColor::controlFill().resolved(m_dark); }
    QColor controlFillPressed() const { return ThemeColor::controlFillPressed().resolved(m_dark); }
    QColor controlBorder() const { return ThemeColor::controlBorder().resolved(m_dark); }
    QColor controlLight() const { return ThemeColor::controlLight().resolved(m_dark); }
    QColor controlMidlight() const { return ThemeColor::controlMidlight().resolved(m_dark); }
    QColor switchTrack() const { return ThemeColor::switchTrack().resolved(m_dark); }
    QColor switchKnob() const { return ThemeColor::switchKnob().resolved(m_dark); }

signals:
    // Emitted after m_dark has changed, so a handler or binding that reads a colour already gets
    // the new one.
    void darkChanged();

protected:
    // Installed on the application object by follow(); it reacts only to that object's palette
    // change.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Works the flag out afresh from all inputs, so callers need not say what changed. Before
    // follow(), or after the settings object is destroyed, it does nothing and the last value of
    // m_dark stands.
    void update();

    // Becomes null by itself when the settings object is destroyed, which update() and follow()
    // check for.
    QPointer<const AppSettings> m_settings;
    // Empty means the desktop has said nothing, which differs from false: false forces light under
    // System even when the palette is dark. A value set before follow() is kept and used by it.
    std::optional<bool> m_systemPrefersDark;
    // Light until something sets it otherwise.
    bool m_dark = false;
};

} // namespace vostrand
