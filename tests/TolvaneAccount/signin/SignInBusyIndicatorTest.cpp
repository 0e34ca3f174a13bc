// The sign-in screen's busy indicator turns while the screen waits, drawn by the software renderer offscreen: the
// renderer a machine without a graphics processor uses. Qt's own BusyIndicator stands still there, so the app looked
// frozen while it waited for the browser or the keyring.
#include "TolvaneAccount/signin/TolvaneProviderButtonStyle.h"
#include "TolvaneAccount/signin/TolvaneSignInPhase.h"
#include "support/QmlGrab.h"
#include "support/WaitUntil.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(TolvaneAccount_SignInPlugin)

using namespace tolvane;

namespace {

// Whether the picture has more than one colour: something is drawn in it.
bool hasDrawing(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(SignInBusyIndicator, TurnsWhileTheScreenWaits)
{
    const struct {
        const char* what;
        TolvaneSignInPhase phase;
    } cases[] = {
        {"signing in", TolvaneSignInPhase::busy()},
        {"waiting for the keyring, a long sentence beside it",
         TolvaneSignInPhase::busy(QStringLiteral("The keyring isn't answering. A password prompt may be waiting in "
                                                 "another window; Vostrand goes on as soon as the keyring answers."))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::QmlGrab grab;
        const QVariantMap properties{
            {"appName", "Vostrand"},
            // The light screen's colours: the test's window is white.
            {"style", QVariant::fromValue(TolvaneProviderButtonStyle::light(QColor(0x06, 0xb6, 0xd4)))},
            {"phase", QVariant::fromValue(c.phase)},
            {"hasCancel", true},
        };
        ASSERT_TRUE(grab.load(QUrl(QStringLiteral("qrc:/qt/qml/TolvaneAccount/SignIn/TolvaneSignInScreen.qml")),
                              properties, {520, 640}))
            << grab.error().toStdString();
        QQuickItem* spinner = grab.item("busySpinner");
        ASSERT_NE(spinner, nullptr);
        ASSERT_TRUE(spinner->isVisible());

        QImage frame = grab.grab();
        const QRect area =
            QRectF(spinner->mapToScene({0, 0}) * frame.devicePixelRatio(), spinner->size() * frame.devicePixelRatio())
                .toAlignedRect();
        ASSERT_TRUE(frame.rect().contains(area));
        const QImage first = frame.copy(area);
        EXPECT_TRUE(hasDrawing(first)) << "the indicator is drawn";

        // However slowly the machine draws, a turning indicator looks different in some later frame.
        const bool turned = testsupport::waitUntil([&] { return grab.grab().copy(area) != first; }, 20000);
        EXPECT_TRUE(turned) << "the indicator's area stayed the same for twenty seconds";
    }
}
