/*
 * Turns QML into a shown window that tests can search, click and capture. Both loaders build a
 * component on the shared engine and pass it to finish(), which creates the object, finds or makes
 * its window and waits until that is exposed. Lookups, clicks and grabs use the window and root
 * kept there, so load first; before that, click() does nothing and grab() returns a null image.
 */
#include "support/QmlGrab.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace testsupport {

struct QmlGrab::Impl {
    QQmlEngine engine;
    std::unique_ptr<QObject> object;
    // Made only for a root that is an item; a root that is a window is owned through `object`.
    std::unique_ptr<QQuickWindow> ownWindow;
    QQuickWindow* window = nullptr;
    QQuickItem* root = nullptr;
};

QmlGrab::QmlGrab()
    : d(std::make_unique<Impl>())
{
    d->engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QmlGrab::~QmlGrab()
{
    // The loaded object goes before the window that shows it and before the engine that made it.
    d->object.reset();
    d->ownWindow.reset();
}

QQmlEngine& QmlGrab::engine()
{
    return d->engine;
}

bool QmlGrab::load(const QUrl& url, const QVariantMap& properties, QSize size)
{
    QQmlComponent component(&d->engine, url);
    return finish(component, properties, size);
}

bool QmlGrab::loadInline(const QByteArray& qml, const QVariantMap& properties, QSize size)
{
    QQmlComponent component(&d->engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/inline/Inline.qml")));
    return finish(component, properties, size);
}

bool QmlGrab::finish(QQmlComponent& component, const QVariantMap& properties, QSize size)
{
    if (component.isError()) {
        m_error = component.errorString();
        return false;
    }
    QObject* object = component.createWithInitialProperties(properties);
    if (!object) {
        m_error = component.errorString();
        return false;
    }
    d->object.reset(object);
    if (auto* window = qobject_cast<QQuickWindow*>(object)) {
        d->window = window;
        d->root = window->contentItem();
        // An invalid size leaves the window at the size its QML gave it.
        if (size.isValid())
            window->resize(size);
    } else if (auto* item = qobject_cast<QQuickItem*>(object)) {
        d->ownWindow = std::make_unique<QQuickWindow>();
        d->window = d->ownWindow.get();
        d->window->resize(size);
        // Sets the visual parent only; `object` still owns the item.
        item->setParentItem(d->window->contentItem());
        item->setSize(size);
        d->root = item;
    } else {
        m_error = QStringLiteral("component root is neither a window nor an item");
        return false;
    }
    d->window->show();
    if (!QTest::qWaitForWindowExposed(d->window)) {
        m_error = QStringLiteral("window was never exposed");
        return false;
    }
    return true;
}

QQuickItem* QmlGrab::root() const
{
    return d->root;
}

QQuickWindow* QmlGrab::window() const
{
    return d->window;
}

QQuickItem* QmlGrab::item(const char* objectName) const
{
    // Searches below the root at any depth; the root's own objectName is not matched.
    QQuickItem* found = d->root ? d->root->findChild<QQuickItem*>(QString::fromLatin1(objectName)) : nullptr;
    EXPECT_NE(found, nullptr) << "no item " << objectName;
    return found;
}

void QmlGrab::click(QQuickItem* item)
{
    if (!item || !d->window)
        return;
    // A 100x40 item at (10, 20) in the scene is clicked at (60, 40).
    const QPointF centre(item->width() / 2, item->height() / 2);
    QTest::mouseClick(d->window, Qt::LeftButton, Qt::NoModifier, item->mapToScene(centre).toPoint());
}

QImage QmlGrab::grab()
{
    if (!d->window)
        return {};
    QCoreApplication::processEvents();
    return d->window->grabWindow();
}

} // namespace testsupport
