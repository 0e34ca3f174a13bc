// QML names the settings' enumeration cases (ViewMode.List) instead of their numbers, so reordering or adding a case
// cannot silently change what a view compares.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Matches one of the four property names as a whole word, then a comparison or assignment
// operator, then a digit, with optional spaces between. The static pattern is compiled once and
// reused for each line tested.
const QRegularExpression& numberedCase()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"re(\b(viewMode|colorMode|appearance|gaugelingSchedule)\s*(===|!==|==|!=|=)\s*\d)re"));
    return pattern;
}

} // namespace

// Tests the pattern itself on known lines. Without this, a pattern that matched nothing would let
// the scan of the QML files pass.
TEST(QmlEnumUse, RuleCatchesANumberedCase)
{
    const struct {
        const char* line;
        bool caught;
    } cases[] = {
        {"readonly property bool active: content.viewMode === 2", true},
        {"onTriggered: toolbar.settings.colorMode = 0", true},
        {"checked: toolbar.settings.appearance !== 1", true},
        {"readonly property bool active: content.viewMode === ViewMode.List", false},
        {"onTriggered: toolbar.settings.colorMode = ColorMode.Category", false},
        {"currentIndex: toolbar.settings.viewMode", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(numberedCase().match(QString::fromUtf8(c.line)).hasMatch(), c.caught) << c.line;
}

TEST(QmlEnumUse, NoQmlFileComparesASettingsEnumWithANumber)
{
    const QString root = qEnvironmentVariable("VOSTRAND_SOURCE_DIR");
    // With the variable unset, the search would start at "/Vostrand" on the file system root.
    ASSERT_FALSE(root.isEmpty());
    QStringList found;
    int files = 0;
    QDirIterator it(root + QStringLiteral("/Vostrand"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        ++files;
        // Raised before each match, so the reported line numbers start at 1.
        int number = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            ++number;
            if (numberedCase().match(QString::fromUtf8(line)).hasMatch())
                found << QStringLiteral("%1:%2: %3").arg(file.fileName()).arg(number).arg(QString::fromUtf8(line).trimmed());
        }
    }
    // An empty walk would also find no offending line, so at least 31 files must have been read
    // before the result counts.
    ASSERT_GT(files, 30); // the walk found the views
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
}
