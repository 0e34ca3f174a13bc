// The application draws its own buttons, menus, tool tips, dialogs and sliders (Vostrand/core's App* controls, in the
// theme's colours). A control of Qt's style used directly is a white box with a black frame or a flat grey rectangle
// in the dark appearance, so no view outside those files names one.
#include "core/QmlSourceRules.h"

#include <gtest/gtest.h>

namespace {

using qmlsource::Rule;

// A type name used as an element ("Button {", "component X: Button {") or an attached object ("ToolTip.text"), not
// as part of a longer name (AppButton, AbstractButton, T.Button).
QRegularExpression element(const char* type)
{
    return QRegularExpression(QStringLiteral(R"re((?<![\w.])%1\s*\{)re").arg(QLatin1String(type)));
}

const std::vector<Rule>& rules()
{
    static const std::vector<Rule> list {
        {"a menu of Qt's style (AppMenu)", element("Menu")},
        {"a menu entry of Qt's style (AppMenuItem)", element("MenuItem")},
        {"a menu separator of Qt's style (AppMenuSeparator)", element("MenuSeparator")},
        {"a tool tip of Qt's style (AppToolTip)", QRegularExpression(QStringLiteral(R"re((?<![\w.])ToolTip\b)re"))},
        {"a button of Qt's style (AppButton)", element("Button")},
        {"a tool button of Qt's style (AppButton)", element("ToolButton")},
        {"a round button of Qt's style (AppButton)", element("RoundButton")},
        {"a slider of Qt's style (AppSlider)", element("Slider")},
        {"a dialog of Qt's style (AppDialog)", element("Dialog")},
        {"a button box of Qt's style (AppDialog's buttons)", element("DialogButtonBox")},
        {"a dialog's standard buttons (AppDialog's buttons)",
         QRegularExpression(QStringLiteral(R"re(\bstandardButtons\s*:)re"))},
    };
    return list;
}

// Qt's busy indicator stands still under the software renderer and shrinks to nothing when small: every view of
// every layer, the account library's screens included, shows Platform.Quick's ActivitySpinner instead.
const std::vector<Rule>& busyIndicatorRules()
{
    static const std::vector<Rule> list {
        {"Qt's busy indicator (ActivitySpinner)",
         QRegularExpression(QStringLiteral(R"re((?<!\w)BusyIndicator\s*\{)re"))},
    };
    return list;
}

// The application's own controls: the only files that may build on Qt's.
bool isOwnControl(const QString& relativeFile)
{
    static const QRegularExpression own(QStringLiteral(R"re(^Vostrand/core/App\w+\.qml$)re"));
    return own.match(relativeFile).hasMatch();
}

} // namespace

TEST(QmlControlSources, RulesCatchWhatTheyName)
{
    const struct {
        const char* line;
        bool caught;
    } cases[] = {
        {"Menu {", true},
        {"    component ThemedMenu: Menu {", true},
        {R"(MenuItem { text: "Scan This Computer" })", true},
        {"            MenuSeparator {}", true},
        {"ToolTip.visible: hovered", true},
        {"ToolTip { text: tip }", true},
        {"Button {", true},
        {"ToolButton {", true},
        {"Slider {", true},
        {"Dialog {", true},
        {"footer: DialogButtonBox {", true},
        {"standardButtons: Dialog.Ok", true},
        {"AppMenu {", false},
        {"AppMenuItem { theme: menu.theme }", false},
        {"AppToolTip { theme: bar.theme; visible: hover.hovered }", false},
        {"AppButton {", false},
        {"AbstractButton {", false},
        {"TabButton {", false},
        {"delegate: AppMenuItem {}", false},
        {R"(text: "Move to Trash")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qmlsource::breaks(rules(), QString::fromUtf8(c.line)), c.caught) << c.line;
    }
}

// The application's views; the account library's screens (TolvaneAccount) sit below the core and draw their own.
TEST(QmlControlSources, NoViewUsesAControlOfQtsStyle)
{
    const QString root = qEnvironmentVariable("VOSTRAND_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty());
    const QStringList files = qmlsource::files(root, {QStringLiteral("Vostrand")});
    ASSERT_GT(files.size(), 30); // the walk found the views
    QStringList found;
    for (const QString& file : files) {
        if (!isOwnControl(file))
            found << qmlsource::findings(rules(), root, file);
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}

TEST(QmlControlSources, BusyIndicatorRuleCatchesQtsInEveryForm)
{
    const struct {
        const char* line;
        bool caught;
    } cases[] = {
        {"BusyIndicator {", true},
        {"                        BusyIndicator{ running: visible }", true},
        {"T.BusyIndicator {", true},
        {"Controls.BusyIndicator {", true},
        {"contentItem: BusyIndicator {", true},
        {"ActivitySpinner {", false},
        {"AppBusyIndicator {", false},
        {"objectName: \"busyIndicator\"", false},
        {"id: busyIndicator", false},
        {"width: Math.min(implicitWidth, stateColumn.width - busyIndicator.width - 8)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qmlsource::breaks(busyIndicatorRules(), QString::fromUtf8(c.line)), c.caught) << c.line;
    }
}

TEST(QmlControlSources, NoQmlSourceUsesQtsBusyIndicator)
{
    const QString root = qEnvironmentVariable("VOSTRAND_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty());
    const QStringList files = qmlsource::files(
        root, {QStringLiteral("Platform"), QStringLiteral("TolvaneAccount"), QStringLiteral("Vostrand")});
    EXPECT_TRUE(files.contains(QStringLiteral("TolvaneAccount/signin/TolvaneSignInScreen.qml"))); // the walk went below
    EXPECT_TRUE(files.contains(QStringLiteral("Platform/quick/ActivitySpinner.qml")));
    QStringList found;
    for (const QString& file : files)
        found << qmlsource::findings(busyIndicatorRules(), root, file);
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
