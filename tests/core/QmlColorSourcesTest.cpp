// Every colour a view draws comes from Theme: a QML file may pick one of its roles, fade it (Qt.alpha) or darken it,
// but never spells a colour or chooses between a light and a dark value itself.
#include "core/QmlSourceRules.h"

#include <gtest/gtest.h>

namespace {

using qmlsource::Rule;

const std::vector<Rule>& rules()
{
    static const std::vector<Rule> list {
        {"a hex colour", QRegularExpression(QStringLiteral(R"re("#[0-9a-fA-F]{3,8}")re"))},
        {"a colour made from numbers",
         QRegularExpression(QStringLiteral(R"re(\bQt\.(rgba|rgb|hsla|hsva|hsl|hsv)\s*\()re"))},
        // A colour name given to a colour property, a palette role, a canvas style or a Qt colour function.
        {"a named colour",
         QRegularExpression(QStringLiteral(R"re(([cC]olor|palette\.\w+|Style)\s*[:=]\s*"(?!transparent")[a-zA-Z]+")re"
                                           R"re(|Qt\.\w+\(\s*"[a-zA-Z]+")re"))},
        {"a light/dark choice", QRegularExpression(QStringLiteral(R"re(\.dark\s*\?)re"))},
    };
    return list;
}

// Files whose colours are not the theme's to give.
const QStringList& exempt()
{
    static const QStringList files {
        // Google's logo, in Google's colours.
        QStringLiteral("TolvaneAccount/signin/GoogleGGlyph.qml"),
        // The always-dark consent step of the sign-in flow; its colours come with its model and the sign-in screens.
        QStringLiteral("Vostrand/account/SIWAConsentConfirmView.qml"),
    };
    return files;
}

} // namespace

TEST(QmlColorSources, RulesCatchWhatTheyName)
{
    const struct {
        const char* line;
        bool caught;
    } cases[] = {
        {R"(color: theme.dark ? "#f2f2f2" : "#1c1c1e")", true},
        {R"(color: Qt.rgba(1, 1, 1, 0.55))", true},
        {R"(palette.buttonText: "white")", true},
        {R"(ctx.strokeStyle = "white")", true},
        {R"(color: Qt.alpha("green", 0.7))", true},
        {R"(color: box.theme.dark ? box.theme.controlFill : box.theme.controlBorder)", true},
        {R"(color: theme.secondaryText)", false},
        {R"(color: Qt.alpha(theme.vostrandCyan, 0.12))", false},
        {R"(border.color: canAdd ? "transparent" : theme.vostrandBorder)", false},
        {R"(dark: content.theme.dark)", false},
        {R"(text: "Select a volume or folder to scan")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qmlsource::breaks(rules(), QString::fromUtf8(c.line)), c.caught) << c.line;
    }
}

TEST(QmlColorSources, NoQmlFileSpellsOrChoosesAColour)
{
    const QString root = qEnvironmentVariable("VOSTRAND_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty());
    const QStringList files = qmlsource::files(root, {QStringLiteral("Vostrand"), QStringLiteral("TolvaneAccount")});
    ASSERT_GT(files.size(), 30); // the walk found the views
    QStringList found;
    for (const QString& file : files) {
        if (!exempt().contains(file))
            found << qmlsource::findings(rules(), root, file);
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
