#pragma once

#include "Vostrand/core/PreviewSurface.h"

#include <QPointer>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace vostrand {

// PreviewWindow.qml in a QML engine of its own, made when the window is first shown. GUI thread only.
class QmlPreviewSurface final : public PreviewSurface {
public:
    explicit QmlPreviewSurface(PreviewPresenter& presenter);
    ~QmlPreviewSurface() override;

    bool isVisible() const override;
    void showAndActivate() override;
    void reload() override {}
    void hide() override;

    // The window, made on first use; null when the QML failed to load.
    QQuickWindow* window();

private:
    PreviewPresenter& m_presenter;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickWindow> m_window;
};

} // namespace vostrand
