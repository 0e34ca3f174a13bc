/*
 * Loads the real sign-in screen from its QML resource and checks what a user would see and could
 * press in each phase. The fixture loads the screen with a full set of properties, then tests
 * change single properties on the living root object, so the bindings are exercised as well as the
 * first layout. Items are found by object name, clicks go through the grab helper, and QSignalSpy
 * records what the root reports back to its host. Colours are read from a grabbed frame, while
 * layout is read from the items' geometry.
 */
#include "TolvaneAccount/signin/TolvaneProviderButtonStyle.h"
#include "TolvaneAccount/signin/TolvaneSignInPhase.h"
#include "support/QmlGrab.h"

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Pulls the statically linked QML plugin into the test binary, since nothing else here refers to
// it. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(TolvaneAccount_SignInPlugin)

using namespace tolvane;

namespace {

const QColor kAccent(0x06, 0xb6, 0xd4);

// Each test gets a fixture of its own, so a phase or handler flag set by one does not reach the
// next.
class SignInScreenQml : public ::testing::Test {
protected:
    // Records the loader's error text on failure and returns false. Callers wrap it in
    // ASSERT_TRUE, because going on would use a root that may not exist. A test may call it again
    // to get the screen with other properties or another size; items fetched before that must be
    // fetched anew.
    bool load(TolvaneSignInPhase phase, bool dark = true, bool hasCancel = true, bool hasRetry = true,
              QSize size = {520, 640})
    {
        const bool loaded = grab.load(
            QUrl(QStringLiteral("qrc:/qt/qml/TolvaneAccount/SignIn/TolvaneSignInScreen.qml")),
            {{"appName", "Vostrand"},
             {"valueProp", "See exactly what's filling your drive."},
             {"style", QVariant::fromValue(dark ? TolvaneProviderButtonStyle::dark(kAccent)
                                                : TolvaneProviderButtonStyle::light(kAccent))},
             {"phase", QVariant::fromValue(phase)},
             {"privacyURL", QUrl("https://example.test/privacy/vostrand")},
             {"termsURL", QUrl("https://example.test/terms/vostrand")},
             {"hasCancel", hasCancel},
             {"hasRetry", hasRetry}},
            size);
        if (!loaded)
            ADD_FAILURE() << grab.error().toStdString();
        return loaded;
    }

    QQuickItem* item(const char* name) const { return grab.item(name); }

    // Shown on screen: visible itself and through every ancestor.
    bool shown(const char* name) const
    {
        // An item that does not exist counts as not shown, so a misspelt name would satisfy an
        // EXPECT_FALSE. QQuickItem's isVisible already takes the ancestors into account.
        const QQuickItem* it = grab.root()->findChild<QQuickItem*>(QString::fromLatin1(name));
        return it && it->isVisible();
    }

    void click(QQuickItem* it) { grab.click(it); }

    QRgb pixelAt(QQuickItem* it, QPointF local)
    {
        // The item's point is mapped to scene coordinates and then scaled, because the grabbed
        // image is in device pixels: at a ratio of 2, scene point (14, 24) is image pixel (28,
        // 48).
        const QImage image = grab.grab();
        const QPoint at = it->mapToScene(local).toPoint() * image.devicePixelRatio();
        return image.pixelColor(at).rgb();
    }

    // Changes the phase of the screen already loaded, so what one phase leaves behind would show
    // in the next.
    void setPhase(TolvaneSignInPhase phase) { grab.root()->setProperty("phase", QVariant::fromValue(phase)); }

    testsupport::QmlGrab grab;
};

} // namespace

// Walks one loaded screen through the four phases and compares visibility, enabling and opacity
// with a table row for each.
TEST_F(SignInScreenQml, ShowsPerPhaseTheRowsAndButtonsOfItsTable)
{
    struct Case {
        TolvaneSignInPhase phase;
        // The flags are in the order the rows below fill them; buttons says whether they are seen,
        // buttonsEnabled whether they can be used.
        bool errorRow, buttons, buttonsEnabled, cancel, busyRow, offlineCard;
    };
    const Case cases[] = {
        {TolvaneSignInPhase::ready(), false, true, true, false, false, false},
        {TolvaneSignInPhase::busy(), false, true, false, true, true, false},
        {TolvaneSignInPhase::error("Nope"), true, true, true, false, false, false},
        {TolvaneSignInPhase::offline(), false, false, false, false, false, true},
    };
    ASSERT_TRUE(load(TolvaneSignInPhase::ready()));
    for (const auto& c : cases) {
        setPhase(c.phase);
        const std::string name = c.phase.name().toStdString();
        EXPECT_EQ(shown("errorRow"), c.errorRow) << name;
        EXPECT_EQ(shown("providerButtons"), c.buttons) << name;
        for (const char* button : {"appleButton", "googleButton", "emailButton"}) {
            EXPECT_EQ(shown(button), c.buttons) << name << " " << button;
            // Enabled and shown are joined because a hidden button may still report itself
            // enabled, as offline would otherwise reveal.
            EXPECT_EQ(item(button)->isEnabled() && shown(button), c.buttonsEnabled) << name << " " << button;
        }
        EXPECT_EQ(shown("cancelButton"), c.cancel) << name;
        EXPECT_EQ(shown("busyRow"), c.busyRow) << name;
        EXPECT_EQ(shown("offlineCard"), c.offlineCard) << name;
        EXPECT_TRUE(shown("privacyLink") && shown("termsLink")) << name;
        // The Apple button alone is dimmed while busy; the other two keep full opacity.
        EXPECT_DOUBLE_EQ(item("appleButton")->opacity(), c.phase.isBusy() ? 0.55 : 1.0) << name;
        EXPECT_DOUBLE_EQ(item("googleButton")->opacity(), 1.0) << name;
        EXPECT_DOUBLE_EQ(item("emailButton")->opacity(), 1.0) << name;
    }
    EXPECT_EQ(item("appleButton")->property("text").toString(), QStringLiteral("Sign in with Apple"));
    EXPECT_EQ(item("googleButton")->property("text").toString(), QStringLiteral("Sign in with Google"));
    EXPECT_EQ(item("emailButton")->property("text").toString(), QStringLiteral("Continue with email"));
    EXPECT_EQ(item("cancelButton")->property("text").toString(), QStringLiteral("Cancel sign-in"));
    EXPECT_EQ(item("title")->property("text").toString(), QStringLiteral("Vostrand"));
}

// Follows one screen from ready to busy and back, with both spies counting across the whole run.
TEST_F(SignInScreenQml, ReportsTapsOnlyWhenNotBusyAndCancelOnlyWithAHandler)
{
    ASSERT_TRUE(load(TolvaneSignInPhase::ready()));
    // The signals are declared in QML and have no C++ member to point to, so the spies name them
    // as strings.
    QSignalSpy tapped(grab.root(), SIGNAL(tapped(QString)));
    QSignalSpy cancelled(grab.root(), SIGNAL(cancelRequested()));
    click(item("appleButton"));
    click(item("googleButton"));
    click(item("emailButton"));
    // An assertion and not an expectation, since the lines below index into the three recorded
    // taps.
    ASSERT_EQ(tapped.size(), 3);
    EXPECT_EQ(tapped[0][0].toString(), QStringLiteral("apple"));
    EXPECT_EQ(tapped[1][0].toString(), QStringLiteral("google"));
    EXPECT_EQ(tapped[2][0].toString(), QStringLiteral("email"));

    setPhase(TolvaneSignInPhase::busy());
    click(item("googleButton"));
    click(item("emailButton"));
    // Still the three taps from the ready phase: the two clicks made while busy added none.
    EXPECT_EQ(tapped.size(), 3);
    click(item("cancelButton"));
    EXPECT_EQ(cancelled.size(), 1);
    EXPECT_TRUE(shown("busyRow"));

    // Without a cancel handler the button goes, but the row that says the screen is busy stays.
    grab.root()->setProperty("hasCancel", false);
    EXPECT_FALSE(shown("cancelButton"));
    EXPECT_TRUE(shown("busyRow"));

    setPhase(TolvaneSignInPhase::ready());
    EXPECT_FALSE(shown("busyRow"));
    click(item("appleButton"));
    // The fourth tap shows that the buttons work again once the busy phase is over.
    EXPECT_EQ(tapped.size(), 4);
}

// Without a handler the retry button remains visible, but a click on it emits nothing, neither a
// retry nor a provider tap. Setting hasRetry on the same screen makes the next click count.
TEST_F(SignInScreenQml, RetryCallsTheHandlerAndIsHarmlessWithoutOne)
{
    ASSERT_TRUE(load(TolvaneSignInPhase::offline(), true, true, false));
    QSignalSpy retried(grab.root(), SIGNAL(retryRequested()));
    QSignalSpy tapped(grab.root(), SIGNAL(tapped(QString)));
    EXPECT_TRUE(shown("retryButton"));
    click(item("retryButton"));
    EXPECT_EQ(retried.size(), 0);
    EXPECT_EQ(tapped.size(), 0);

    grab.root()->setProperty("hasRetry", true);
    click(item("retryButton"));
    EXPECT_EQ(retried.size(), 1);
}

// The screen hands the URL to its host through a signal; the order of the records follows the
// order of the clicks.
TEST_F(SignInScreenQml, FootersLinksReportTheirUrls)
{
    ASSERT_TRUE(load(TolvaneSignInPhase::ready()));
    QSignalSpy links(grab.root(), SIGNAL(linkActivated(QUrl)));
    click(item("privacyLink"));
    click(item("termsLink"));
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links[0][0].toUrl(), QUrl("https://example.test/privacy/vostrand"));
    EXPECT_EQ(links[1][0].toUrl(), QUrl("https://example.test/terms/vostrand"));
}

TEST_F(SignInScreenQml, PaintsAppleAndEmailFillsByStyle)
{
    for (const bool dark : {true, false}) {
        // The style is given at load, so each case loads the screen afresh.
        ASSERT_TRUE(load(TolvaneSignInPhase::ready(), dark));
        // Near the left end of the button, clear of icon and title.
        EXPECT_EQ(pixelAt(item("appleButton"), {14, 24}), dark ? qRgb(255, 255, 255) : qRgb(0, 0, 0))
            << (dark ? "dark" : "light");
        EXPECT_EQ(pixelAt(item("emailButton"), {14, 24}), kAccent.rgb()) << (dark ? "dark" : "light");
    }
}

// A message may come from elsewhere, so tags, ampersands and line breaks must appear as typed.
TEST_F(SignInScreenQml, ShowsAMessageWithMarkupLiterallyAndWrapsALongOne)
{
    const QString markup = QStringLiteral("<b>bold</b> & <a href=\"x\">link</a>\nsecond line");
    ASSERT_TRUE(load(TolvaneSignInPhase::error(markup)));
    QQuickItem* row = item("errorRow");
    EXPECT_EQ(row->property("text").toString(), markup);
    EXPECT_EQ(row->property("textFormat").toInt(), 0 /* Text.PlainText */);

    // 4096 letters without a space leave no word boundary to break at, so the row has to wrap
    // inside the word to stay within 360.
    const QString huge = QString(4096, QLatin1Char('x'));
    setPhase(TolvaneSignInPhase::error(huge));
    EXPECT_LE(row->width(), 360);
    EXPECT_GT(row->height(), 200) << "a long message wraps instead of being cut";
    grab.grab(); // positioners lay out when the frame is polished
    auto* scroller = item("scroller");
    EXPECT_GT(scroller->property("contentHeight").toDouble(), scroller->height()) << "and the screen scrolls";
}

// Checks the spacers as laid out, at a height with room to spare and at one smaller than the
// content.
TEST_F(SignInScreenQml, PlacesTheColumnBelowTheUpperSpacerAndTheFooterAtTheBottom)
{
    ASSERT_TRUE(load(TolvaneSignInPhase::ready(), true, true, true, {900, 1000}));
    QQuickItem* column = item("mainColumn");
    QQuickItem* footer = item("footer");
    // 32 is the margin above the column and 96 the upper spacer's maximum, reached because the
    // window is so tall. The footer's lower edge keeps the same margin: 1000 - 32 = 968.
    EXPECT_DOUBLE_EQ(column->y(), 32 + 96);
    EXPECT_NEAR(footer->y() + footer->height(), 1000 - 32, 0.5);
    EXPECT_LE(item("providerButtons")->width(), 360);

    // Lower than the content: the spacers keep their minimum and the content scrolls.
    ASSERT_TRUE(load(TolvaneSignInPhase::error("x"), true, true, true, {520, 300}));
    // Here the spacer is at its minimum of 24, so the column starts at 56.
    EXPECT_DOUBLE_EQ(item("mainColumn")->y(), 32 + 24);
    EXPECT_GT(item("scroller")->property("contentHeight").toDouble(), 300);
}

// What the host waits for replaces "Signing in to <app>…" in the busy row, as plain text that wraps within the state
// area; the buttons wait as in any busy phase.
TEST_F(SignInScreenQml, ABusyPhaseWithAMessageSaysWhatItWaitsFor)
{
    // Starts without a message to fix the default sentence, which is built from appName.
    ASSERT_TRUE(load(TolvaneSignInPhase::busy()));
    QQuickItem* text = item("busyText");
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Signing in to Vostrand\u2026"));

    const QString waiting = QStringLiteral("The <b>keyring</b> isn't answering. A password prompt may be waiting in "
                                           "another window; it goes on as soon as the keyring answers.");
    setPhase(TolvaneSignInPhase::busy(waiting));
    grab.grab(); // positioners lay out when the frame is polished
    EXPECT_TRUE(shown("busyRow"));
    EXPECT_EQ(text->property("text").toString(), waiting);
    EXPECT_EQ(text->property("textFormat").toInt(), 0 /* Text.PlainText */);
    EXPECT_LE(item("busyRow")->width(), 360);
    // More than twice the font's pixel size in height means the text takes more than one line.
    EXPECT_GT(text->height(), 2 * text->property("font").value<QFont>().pixelSize()) << "wrapped, not cut";
    for (const char* button : {"appleButton", "googleButton", "emailButton"})
        EXPECT_FALSE(item(button)->isEnabled()) << button;
    EXPECT_TRUE(shown("cancelButton")) << "the host decides whether a cancel is offered";

    // Dropping the message must bring the default sentence back, not leave the old one standing.
    setPhase(TolvaneSignInPhase::busy());
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Signing in to Vostrand\u2026"));
}
