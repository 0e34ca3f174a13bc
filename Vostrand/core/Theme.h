#pragma once

#include "Vostrand/settings/AppAppearance.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vostrand {

class AppSettings;

// The theme colours resolved for one appearance, for QML. After follow(), the appearance comes from the settings
// ("system" asks the application palette and follows its changes). Main thread only.
// Not final: QML's type registration derives from it.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the theme")
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QColor vostrandCyan READ vostrandCyan NOTIFY darkChanged)
    Q_PROPERTY(QColor vostrandBg READ vostrandBg NOTIFY darkChanged)
    Q_PROPERTY(QColor vostrandCard READ vostrandCard NOTIFY darkChanged)
    Q_PROPERTY(QColor vostrandElevated READ vostrandElevated NOTIFY darkChanged)
    Q_PROPERTY(QColor vostrandBorder READ vostrandBorder NOTIFY darkChanged)

public:
    explicit Theme(QObject* parent = nullptr);

    void follow(const AppSettings& settings);

    static bool resolvesDark(AppAppearance appearance, bool systemIsDark);
    // Whether the application palette is a dark one.
    static bool systemIsDark();

    // What the desktop says beyond the palette (the settings portal's colour scheme); none: the palette decides.
    void setSystemPrefersDark(std::optional<bool> prefersDark);

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    QColor vostrandCyan() const;
    QColor vostrandBg() const;
    QColor vostrandCard() const;
    QColor vostrandElevated() const;
    QColor vostrandBorder() const;

signals:
    void darkChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QPointer<const AppSettings> m_settings;
    std::optional<bool> m_systemPrefersDark;
    bool m_dark = false;
};

} // namespace vostrand
