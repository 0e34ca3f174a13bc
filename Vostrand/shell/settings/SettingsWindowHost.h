#pragma once

#include <QObject>
#include <QPointer>


#include <memory>

class QQmlEngine;
#include <QQuickWindow>

namespace vostrand {

class AppSettings;
class DiagnosticReportFlow;
class SettingsModels;
class Theme;
class UpdateProvider;

// Owns the one settings window: made on the first show() in the application's QML engine, then shown again and
// raised on every later call. The window is drawn dark whatever the appearance (a theme of its own, held dark).
// GUI thread only.
class SettingsWindowHost final : public QObject {
    Q_OBJECT

public:
    struct Parts {
        SettingsModels& models;
        AppSettings& settings;
        DiagnosticReportFlow* reportFlow = nullptr;
        UpdateProvider* updater = nullptr;
    };

    SettingsWindowHost(QQmlEngine& engine, Parts parts, QObject* parent = nullptr);
    ~SettingsWindowHost() override;

    // Shows, raises and activates the window; false when it could not be made (the reason is logged).
    bool show();
    // Nothing until the first show().
    QQuickWindow* window() const { return m_window; }

private:
    QQmlEngine& m_engine;
    Parts m_parts;
    std::unique_ptr<Theme> m_theme;
    QPointer<QQuickWindow> m_window;
};

} // namespace vostrand
