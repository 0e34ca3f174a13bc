// Renders each named state of the sign-in and consent screens into <folder>/<state>.png, at the sign-in window's
// natural size, so a developer can look at them without running the whole application.
//
//   vostrand-screen-states <folder> [state...]     (no states: all of them; "--list" prints their names)
//
// Run it under a display (xvfb-run works) or with QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software.
#include "Vostrand/account/ConsentConfirmModel.h"
#include "Vostrand/core/ThemeColor.h"

#include <QCoroSignal>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <map>
#include <memory>

// The modules are linked in statically. These macros refer to their plugins, so the linker keeps
// them and the QML imports below can be resolved.
Q_IMPORT_QML_PLUGIN(Vostrand_AccountPlugin)
Q_IMPORT_QML_PLUGIN(TolvaneAccount_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)

namespace {

// One row of the table below. signInQml() pastes phase into the QML text as it stands, so it must
// be a valid QML expression with its own quotes escaped. The dark flag picks both the backdrop and
// the screen's style.
struct SignInState {
    const char* phase; // a QML expression on TolvaneSignIn
    bool dark;
    bool hasCancel;
};

// Maps each state's name, which is also its file name without ".png", to its settings. The map is
// sorted, so "--list" prints these names in alphabetical order, not in the order written here. The
// markup state feeds tags, a line break and 300 unbroken characters into the error text, to show
// how the screen copes with them.
const std::map<QString, SignInState>& signInStates()
{
    // Static, so that each call returns the same map: main() compares an iterator from one call
    // with end() from another.
    static const std::map<QString, SignInState> states {
        {"signin-ready-dark", {"TolvaneSignIn.readyPhase()", true, true}},
        {"signin-ready-light", {"TolvaneSignIn.readyPhase()", false, true}},
        {"signin-busy-dark", {"TolvaneSignIn.busyPhase()", true, true}},
        {"signin-busy-light", {"TolvaneSignIn.busyPhase()", false, true}},
        {"signin-error-dark",
         {"TolvaneSignIn.errorPhase(\"Tolvane Account is temporarily unavailable. Please try again in a minute.\")",
          true, true}},
        {"signin-error-light",
         {"TolvaneSignIn.errorPhase(\"Tolvane Account is temporarily unavailable. Please try again in a minute.\")",
          false, true}},
        {"signin-error-markup-dark",
         {"TolvaneSignIn.errorPhase(\"<b>Server said:</b> <a href='x'>not</a> a link\\nsecond line \" + "
          "\"x\".repeat(300))",
          true, true}},
        {"signin-offline-dark", {"TolvaneSignIn.offlinePhase()", true, true}},
        {"signin-offline-light", {"TolvaneSignIn.offlinePhase()", false, true}},
    };
    return states;
}

// Puts the state together as QML source, with the screen filling a backdrop. The root rectangle
// has no size of its own; render() gives it one.
QByteArray signInQml(const SignInState& state)
{
    const QColor background = state.dark ? vostrand::ThemeColor::vostrandBg().dark : vostrand::ThemeColor::vostrandBg().light;
    return QByteArray("import QtQuick\nimport TolvaneAccount.SignIn\n"
                      "Rectangle {\n color: \"") + background.name().toLatin1() + "\"\n"
        " TolvaneSignInScreen {\n  anchors.fill: parent\n"
        "  appIcon: \"qrc:/qt/qml/Vostrand/Account/VostrandLogo.svg\"\n"
        "  appName: \"Vostrand\"\n  valueProp: \"See exactly what's filling your drive.\"\n"
        "  style: TolvaneSignIn." + (state.dark ? "darkStyle" : "lightStyle") + "(\"#06b6d4\")\n"
        "  phase: " + state.phase + "\n"
        "  hasCancel: " + (state.hasCancel ? "true" : "false") + "\n  hasRetry: true\n }\n}\n";
}

// Shows one piece of QML in a window of its own and saves what the window draws. Returns false,
// with the reason on stderr, when the QML does not load or the image cannot be written. The
// properties are set during creation, so required ones are there before the bindings first run.
bool render(QQmlEngine& engine, const QByteArray& qml, const QVariantMap& properties, const QString& file)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/tools/State.qml")));
    // The caller owns the created object. It is declared before the window, so the window goes
    // first, and setParentItem() below sets only the visual parent, not the owner.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    // Also reached for QML that does not compile: creation then yields null and errorString()
    // tells why.
    if (!item) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return false;
    }
    QQuickWindow window;
    window.resize(520, 640);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(520, 640));
    window.show();
    // Let the busy indicators turn and the SVGs load before the grab.
    QEventLoop settle;
    QTimer::singleShot(400, &settle, &QEventLoop::quit);
    // The wait is fixed, not tied to a condition: all eleven states together take at least 4.4
    // seconds.
    settle.exec();
    const QImage image = window.grabWindow();
    // save() takes the image format from the file's suffix, here ".png".
    if (image.isNull() || !image.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

} // namespace

// Exit codes: 0 when every wanted state was written or the names were listed, 1 when the folder or
// some state failed, 2 when no argument was given.
int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Read after the application object has taken out Qt's own options, such as "-platform";
    // mid(1) drops the program's name.
    QStringList arguments = app.arguments().mid(1);
    QStringList all;
    for (const auto& [name, state] : signInStates())
        all << name;
    all << QStringLiteral("consent") << QStringLiteral("consent-submitting");
    // value(0) gives an empty string for an empty list, so this test may come before the check for
    // missing arguments.
    if (arguments.value(0) == QLatin1String("--list")) {
        std::printf("%s\n", qPrintable(all.join(QLatin1Char('\n'))));
        return 0;
    }
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: vostrand-screen-states <folder> [state...] | --list\n");
        return 2;
    }
    // Taking the folder out leaves only state names in the list, and an empty rest then means all
    // states.
    const QDir folder(arguments.takeFirst());
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return 1;
    const QStringList wanted = arguments.isEmpty() ? all : arguments;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    int failures = 0;
    for (const QString& name : wanted) {
        const QString file = folder.filePath(name + QStringLiteral(".png"));
        if (const auto found = signInStates().find(name); found != signInStates().end()) {
            // A failed state is counted and the loop goes on, so one broken screen does not keep
            // the others from being drawn.
            failures += render(engine, signInQml(found->second), {}, file) ? 0 : 1;
        } else if (name.startsWith(QLatin1String("consent"))) {
            // A submission that never finishes keeps the spinner on.
            vostrand::ConsentConfirmModel model(QStringLiteral("US"),
                                                QUrl(QStringLiteral("https://vostrand.example/terms/vostrand")),
                                                QUrl(QStringLiteral("https://vostrand.example/privacy/vostrand")),
                                                [](bool, bool) -> QCoro::Task<void> {
                                                    // The timer is never started, so its timeout never
                                                    // comes and the coroutine stays suspended here.
                                                    QTimer never;
                                                    co_await qCoro(&never, &QTimer::timeout);
                                                });
            if (name == QLatin1String("consent-submitting"))
                model.continueTapped();
            // The view gets a plain pointer to the model, which lives on this stack frame until
            // render() has destroyed the view. The tap above comes first, so the view is built on
            // a model that is already submitting.
            failures += render(engine, "import Vostrand.Account\nSIWAConsentConfirmView {}\n",
                               {{"model", QVariant::fromValue<QObject*>(&model)}}, file)
                ? 0
                : 1;
        } else {
            std::fprintf(stderr, "unknown state %s (see --list)\n", qPrintable(name));
            // An unknown name makes the exit code 1, but the remaining names are still rendered.
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
