/*
 * Decides between light and dark and tells QML when the answer changes. Three inputs lead to
 * update(): the settings' signal, a palette change seen by the event filter, and
 * setSystemPrefersDark(). update() passes its result to setDark(), which emits only on a real
 * change.
 */
#include "Vostrand/core/Theme.h"

#include "Vostrand/settings/AppSettings.h"
#include "Vostrand/core/ThemeColor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace vostrand {

Theme::Theme(QObject* parent)
    : QObject(parent)
{
}

void Theme::follow(const AppSettings& settings)
{
    // Without this, a second call would leave the earlier settings object still triggering
    // updates.
    if (m_settings)
        disconnect(m_settings, nullptr, this, nullptr);
    m_settings = &settings;
    connect(&settings, &AppSettings::appearanceChanged, this, &Theme::update);
    if (qApp)
        qApp->installEventFilter(this);
    update();
}

bool Theme::resolvesDark(AppAppearance appearance, bool systemIsDark)
{
    switch (appearance) {
    case AppAppearance::Light:
        return false;
    case AppAppearance::Dark:
        return true;
    case AppAppearance::System:
        break;
    }
    return systemIsDark;
}

bool Theme::systemIsDark()
{
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void Theme::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

bool Theme::eventFilter(QObject* watched, QEvent* event)
{
    // The base class's result is returned below, so the event is observed, not consumed.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void Theme::setSystemPrefersDark(std::optional<bool> prefersDark)
{
    m_systemPrefersDark = prefersDark;
    update();
}

void Theme::update()
{
    // A stated desktop preference wins over the palette, and both matter only when the appearance
    // is System.
    if (m_settings)
        setDark(resolvesDark(m_settings->appearance(), m_systemPrefersDark.value_or(systemIsDark())));
}

QColor Theme::vostrandCyan() const
{
    return ThemeColor::vostrandCyan().resolved(m_dark);
}

QColor Theme::vostrandBg() const
{
    return ThemeColor::vostrandBg().resolved(m_dark);
}

QColor Theme::vostrandCard() const
{
    return ThemeColor::vostrandCard().resolved(m_dark);
}

QColor Theme::vostrandElevated() const
{
    return ThemeColor::vostrandElevated().resolved(m_dark);
}

QColor Theme::vostrandBorder() const
{
    return ThemeColor::vostrandBorder().resolved(m_dark);
}

} // namespace vostrand
