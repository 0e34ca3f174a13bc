/*
 * Shows the result of an update check in a QML window and passes the user's choice back to the
 * caller. Both kinds of message go through show(), which asks for the engine, removes the previous
 * window, builds a new one and attaches an Answer to it before it becomes visible. The window's
 * answered signal then reaches the caller's callback through that Answer, after which the window
 * is deleted. The window can therefore go before the dialog object does, which is why the dialog
 * holds it through a QPointer.
 */
#include "Vostrand/shell/updates/UpdateDialog.h"

#include "Vostrand/core/Theme.h"
#include "Vostrand/diagnostics/DiagnosticLog.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace vostrand {

namespace {

const QUrl kWindowUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Shell/Updates/UpdateDialogWindow.qml"));

// Hands the window's one answer to the caller and lets the window go. Owned by the window.
class Answer final : public QObject {
    Q_OBJECT
public:
    Answer(QQuickWindow* window, std::function<void(bool)> done)
        : QObject(window)
        , m_done(std::move(done))
    {
        // The signal is declared in QML, so there is no C++ member to point to and the connection
        // has to be made by name at run time.
        connect(window, SIGNAL(answered(bool)), this, SLOT(take(bool)));
    }

private slots:
    void take(bool accepted)
    {
        // The callback is taken out before it runs, so a second answer arriving before the
        // deferred deletion finds nothing to call. The test also covers the up-to-date message,
        // which passes an empty function.
        if (auto done = std::exchange(m_done, nullptr))
            done(accepted);
        // Deferred because the window is still emitting the signal that led here. This object is
        // its child and goes with it.
        parent()->deleteLater();
    }

private:
    std::function<void(bool)> m_done;
};

class QuickUpdateDialog final : public UpdateDialog {
public:
    QuickUpdateDialog(EngineSource engine, Theme& theme, QUrl icon)
        : m_engine(std::move(engine))
        , m_theme(&theme)
        , m_icon(std::move(icon))
    {
    }
    ~QuickUpdateDialog() override { delete m_window.data(); }

    void showUpdateAvailable(const QString& displayVersion, std::function<void(bool)> done) override
    {
        show(QStringLiteral("Vostrand %1 is available").arg(displayVersion),
             QStringLiteral("The release page has the new version and what changed."),
             QStringLiteral("Open Release Page"), std::move(done));
    }

    void showUpToDate() override { show(QStringLiteral("Vostrand is up to date."), {}, {}, {}); }

    QQuickWindow* window() const { return m_window; }

private:
    void show(const QString& message, const QString& detail, const QString& acceptText,
              std::function<void(bool)> done)
    {
        QQmlEngine* engine = m_engine ? m_engine() : nullptr;
        if (!engine || !m_theme)
            return;
        // Deleted at once rather than later, so that two results never stand side by side.
        delete m_window.data();
        QQmlComponent component(engine, kWindowUrl);
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("theme"), QVariant::fromValue<QObject*>(m_theme.data())},
             {QStringLiteral("message"), message},
             {QStringLiteral("detail"), detail},
             {QStringLiteral("acceptText"), acceptText},
             {QStringLiteral("icon"), m_icon}});
        // Null both when creation failed and when the root object is not a window; in the second
        // case the object made still has to be deleted.
        auto* window = qobject_cast<QQuickWindow*>(made);
        if (!window) {
            delete made;
            DiagnosticLog::shared().log(LogLevel::error, QStringLiteral("updates"),
                                        QStringLiteral("The update dialog could not be made: ")
                                            + component.errorString());
            return;
        }
        // Keeps the QML engine's garbage collector from deleting the window; Answer, the next
        // show() or the destructor does that.
        QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
        new Answer(window, std::move(done));
        m_window = window;
        window->show();
        window->raise();
        window->requestActivate();
    }

    EngineSource m_engine;
    QPointer<Theme> m_theme;
    QUrl m_icon;
    QPointer<QQuickWindow> m_window;
};

} // namespace

std::unique_ptr<UpdateDialog> UpdateDialog::quick(EngineSource engine, Theme& theme, QUrl icon)
{
    return std::make_unique<QuickUpdateDialog>(std::move(engine), theme, std::move(icon));
}

QQuickWindow* UpdateDialog::openWindow(UpdateDialog& dialog)
{
    auto* quick = dynamic_cast<QuickUpdateDialog*>(&dialog);
    return quick ? quick->window() : nullptr;
}

} // namespace vostrand

#include "UpdateDialog.moc"
