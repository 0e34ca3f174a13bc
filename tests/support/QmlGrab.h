#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlComponent;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace testsupport {

// Loads a QML component with initial properties into an offscreen window, waits for it to render, and grabs it.
// Keeps the window alive so a test can inspect the item tree after grabbing.
class QmlGrab {
public:
    QmlGrab();
    ~QmlGrab();

    QQmlEngine& engine();

    // Loads from a URL (qrc:/ or file:) or, when `qml` is not empty, from inline QML text.
    // Returns false and fills error() when the component fails to load.
    bool load(const QUrl& url, const QVariantMap& properties = {}, QSize size = {400, 300});
    bool loadInline(const QByteArray& qml, const QVariantMap& properties = {}, QSize size = {400, 300});

    QQuickItem* root() const;
    QQuickWindow* window() const;
    QImage grab();
    QString error() const { return m_error; }

    // The item under the root with this objectName; a test failure and null when there is none.
    QQuickItem* item(const char* objectName) const;
    // A left click at the item's centre, through the window as a user's would arrive.
    void click(QQuickItem* item);

private:
    bool finish(QQmlComponent& component, const QVariantMap& properties, QSize size);
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_error;
};

} // namespace testsupport
