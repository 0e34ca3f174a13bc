#include "Vostrand/core/SizeFormatter.h"

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

using vostrand::SizeFormatter::format;

namespace {

struct SizeCase {
    std::uint64_t bytes;
    const char* text;
};

constexpr SizeCase sizeCases[] = {
    {0, "0 B"},
    {1023, "1023 B"},
    {1024, "1.0 KB"},
    {1536, "1.5 KB"},
    {1048575, "1024.0 KB"},
    {1048576, "1.0 MB"},
    {1073741823, "1024.0 MB"},
    {1073741824, "1.0 GB"},
    {1099511627775ULL, "1024.0 GB"},
    {1099511627776ULL, "1.0 TB"},
    {1ULL << 50, "1024.0 TB"},
    {18446744073709551615ULL, "16777216.0 TB"},
};

void expectTable()
{
    for (const SizeCase& c : sizeCases)
        EXPECT_EQ(format(c.bytes).toStdString(), c.text) << c.bytes;
}

// Switches the C library to a German locale for the test's lifetime: generated into a temporary folder when the
// machine has none installed. active() is false when neither works.
class GermanLocale {
public:
    GermanLocale()
    {
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        if (!m_active && m_dir.isValid()) {
            const int rc = QProcess::execute(QStringLiteral("localedef"),
                                             {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                              QStringLiteral("UTF-8"), m_dir.path() + QStringLiteral("/de_DE.UTF-8")});
            if (rc == 0) {
                qputenv("LOCPATH", QFile::encodeName(m_dir.path()));
                m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
            }
        }
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, "C");
        qunsetenv("LOCPATH");
        QLocale::setDefault(QLocale::c());
    }
    bool active() const { return m_active; }

private:
    QTemporaryDir m_dir;
    bool m_active = false;
};

} // namespace

TEST(SizeFormatter, UnitBoundaries)
{
    expectTable();
}

TEST(SizeFormatter, DecimalMarkIsAFullStopInACommaLocale)
{
    GermanLocale german;
    if (german.active()) {
        // The locale really is in force: printf would now write a comma.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
        EXPECT_STREQ(buffer, "1,5");
    } else {
        // Without the locale data (package "locales") only Qt's default locale is German.
        std::fprintf(stderr, "note: no German C locale available\n");
    }
    expectTable();
}
