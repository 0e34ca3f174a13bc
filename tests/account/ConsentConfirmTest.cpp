/*
 * Checks the consent step of account creation at two levels: first the model alone, then the QML
 * view bound to that model. A gate stands in for the submission: it notes the values it is given
 * and keeps the task suspended until the test opens it, so a test can look at the state between
 * the tap on Continue and the end of the submission. The view tests click at positions inside
 * items found by name and read the result back from the model, the gate and the items.
 */
#include "Vostrand/account/ConsentConfirmModel.h"
#include "support/QmlGrab.h"

#include <QCoroSignal>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <memory>

// Statically linked QML modules have to be named here, or the linker may drop them and the view's
// imports fail to resolve.
Q_IMPORT_QML_PLUGIN(Vostrand_AccountPlugin)
Q_IMPORT_QML_PLUGIN(TolvaneAccount_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vostrand_SettingsPlugin)

using namespace vostrand;

namespace {

// Holds each submission until the test opens the gate.
class SubmitGate : public QObject {
    Q_OBJECT
public:
    struct Call {
        bool checked;
        bool touched;
    };
    QList<Call> calls;

    // The gate must outlive each model that holds this callable, which keeps a plain pointer to
    // it. A call is recorded before the suspension, so it is in the list while the submission is
    // still open; nothing captured is read after the await.
    ConsentConfirmModel::Submit submitter()
    {
        return [this](bool checked, bool touched) -> QCoro::Task<void> {
            calls.append({checked, touched});
            co_await qCoro(this, &SubmitGate::opened);
        };
    }
    // The awaiting task resumes from the event loop.
    void open()
    {
        emit opened();
        QCoreApplication::processEvents();
    }

signals:
    void opened();
};

const QUrl kTerms("https://vostrand.example/terms/vostrand");
const QUrl kPrivacy("https://vostrand.example/privacy/vostrand");

} // namespace

TEST(ConsentConfirmModel, TicksTheBoxFromTheStartOnlyInTheUs)
{
    // The region is matched exactly: lower-case "us" and an empty region leave the box unticked,
    // just as DE and GB do.
    const struct {
        const char* region;
        bool ticked;
    } cases[] = {{"US", true}, {"DE", false}, {"", false}, {"us", false}, {"GB", false}};
    for (const auto& c : cases) {
        ConsentConfirmModel model(QString::fromLatin1(c.region), kTerms, kPrivacy, {});
        EXPECT_EQ(model.marketingChecked(), c.ticked) << c.region;
        EXPECT_FALSE(model.touched());
        EXPECT_FALSE(model.submitting());
    }
}

TEST(ConsentConfirmModel, SubmitsOnceWithTheValuesOfTheFirstTapAndThenContinues)
{
    SubmitGate gate;
    ConsentConfirmModel model(QStringLiteral("US"), kTerms, kPrivacy, gate.submitter());
    QSignalSpy continued(&model, &ConsentConfirmModel::continued);
    // Two toggles bring the US default back to ticked, yet touched stays set: it tells that the
    // user acted, not that the value differs.
    model.toggleMarketing();
    model.toggleMarketing();
    EXPECT_TRUE(model.touched());
    EXPECT_TRUE(model.marketingChecked());

    model.continueTapped();
    model.continueTapped();
    EXPECT_TRUE(model.submitting());
    model.toggleMarketing(); // still clickable, but the submission already has its values
    // Fatal, since the next lines index the first call.
    ASSERT_EQ(gate.calls.size(), 1);
    EXPECT_TRUE(gate.calls[0].checked);
    EXPECT_TRUE(gate.calls[0].touched);
    EXPECT_EQ(continued.size(), 0);

    gate.open();
    EXPECT_FALSE(model.submitting());
    EXPECT_EQ(continued.size(), 1);
    EXPECT_EQ(gate.calls.size(), 1);
}

TEST(ConsentConfirmModel, AModelGoneWhileSubmittingEmitsNothing)
{
    SubmitGate gate;
    // Held by pointer so that the model can be destroyed while its submission is suspended in the
    // gate.
    auto model = std::make_unique<ConsentConfirmModel>(QString(), kTerms, kPrivacy, gate.submitter());
    model->continueTapped();
    model.reset();
    gate.open(); // must not touch the deleted model
    EXPECT_EQ(gate.calls.size(), 1);
}

TEST(ConsentConfirmModel, WritesTheTermsSentenceWithSafeLinksOrPlain)
{
    EXPECT_EQ(ConsentConfirmModel::termsTextFor(kTerms, kPrivacy),
              "By creating an account you agree to the <a href=\"https://vostrand.example/terms/vostrand\">Terms of "
              "Service</a> and <a href=\"https://vostrand.example/privacy/vostrand\">Privacy Policy</a>");
    // The quote and the angle brackets are percent-encoded and the ampersand becomes an HTML
    // entity, so none of them can end the href attribute early.
    const QString odd = ConsentConfirmModel::termsTextFor(QUrl("https://x.example/a\"b<c>&d"), kPrivacy);
    EXPECT_TRUE(odd.contains("href=\"https://x.example/a%22b%3Cc%3E&amp;d\"")) << odd.toStdString();
    // One unusable address takes away both links: the privacy address is a good https one, yet the
    // sentence comes out plain.
    for (const QUrl& bad : {QUrl(), QUrl("javascript:alert(1)"), QUrl("file:///etc/passwd")})
        EXPECT_EQ(ConsentConfirmModel::termsTextFor(bad, kPrivacy),
                  "By creating an account you agree to the Terms of Service and Privacy Policy");
}

namespace {

class ConsentConfirmViewQml : public ::testing::Test {
protected:
    // Takes ownership before loading, because the view gets a bare pointer to the model as its
    // property. A failed load is reported with its error text and returns false, so callers assert
    // on the result before they look up items.
    bool load(std::unique_ptr<ConsentConfirmModel> made)
    {
        model = std::move(made);
        const bool loaded = grab.load(QUrl(QStringLiteral("qrc:/qt/qml/Vostrand/Account/SIWAConsentConfirmView.qml")),
                                      {{"model", QVariant::fromValue<QObject*>(model.get())}}, QSize(520, 640));
        if (!loaded)
            ADD_FAILURE() << grab.error().toStdString();
        return loaded;
    }
    QQuickItem* item(const char* name) const { return grab.item(name); }
    // The position is in the item's own coordinates and is mapped to the scene for the window.
    void clickAt(QQuickItem* it, QPointF local)
    {
        QTest::mouseClick(grab.window(), Qt::LeftButton, Qt::NoModifier, it->mapToScene(local).toPoint());
    }
    // Declared first and so destroyed last, since the model's submitter points at it.
    SubmitGate gate;
    std::unique_ptr<ConsentConfirmModel> model; // outlives the view
    testsupport::QmlGrab grab;
};

} // namespace

TEST_F(ConsentConfirmViewQml, TheWholeOptInRowTogglesAndContinueShowsASpinnerWhileDisabled)
{
    ASSERT_TRUE(load(std::make_unique<ConsentConfirmModel>(QString(), kTerms, kPrivacy, gate.submitter())));
    grab.grab();
    QQuickItem* row = item("marketingRow");
    // The empty space at the row's right end.
    clickAt(row, {row->width() - 3, row->height() / 2});
    EXPECT_TRUE(model->marketingChecked());
    EXPECT_TRUE(model->touched());
    clickAt(row, {10, row->height() / 2});
    EXPECT_FALSE(model->marketingChecked());

    QQuickItem* button = item("continueButton");
    EXPECT_FALSE(item("continueSpinner")->isVisible());
    clickAt(button, {button->width() / 2, button->height() / 2});
    EXPECT_TRUE(model->submitting());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(item("continueSpinner")->isVisible());
    // A disabled button takes no click, so the gate still holds one call.
    clickAt(button, {button->width() / 2, button->height() / 2});
    EXPECT_EQ(gate.calls.size(), 1);
    gate.open();
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(item("consentHeadline")->property("text").toString(), "Finish creating your account");
}

TEST_F(ConsentConfirmViewQml, ReportsTheTermsLinks)
{
    ASSERT_TRUE(load(std::make_unique<ConsentConfirmModel>(QStringLiteral("US"), kTerms, kPrivacy,
                                                           ConsentConfirmModel::Submit {})));
    QQuickItem* terms = item("termsSentence");
    // Probes the text on a 4 pixel grid, column by column, until linkAt gives a non-empty address,
    // so the test needs no knowledge of fonts or line breaks.
    const QString link = [&] {
        QString found;
        for (int x = 0; x < int(terms->width()) && found.isEmpty(); x += 4)
            for (int y = 2; y < int(terms->height()) && found.isEmpty(); y += 4) {
                QString at;
                QMetaObject::invokeMethod(terms, "linkAt", Q_RETURN_ARG(QString, at), Q_ARG(qreal, x), Q_ARG(qreal, y));
                found = at;
            }
        return found;
    }();
    // Either address will do, as the layout decides which link the scan meets first.
    EXPECT_TRUE(link == kTerms.toString() || link == kPrivacy.toString()) << link.toStdString();
}

#include "ConsentConfirmTest.moc"
