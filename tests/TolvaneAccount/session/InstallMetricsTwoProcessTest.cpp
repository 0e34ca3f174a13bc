/*
 * Runs this test binary twice as separate processes over one slug and checks that both print the
 * same install id, so the id must outlive the process that made it. The parent passes the slug and
 * data folder through the environment and picks the id out of a marked line on the child's
 * standard output. Both children share one data folder, so a fallback file left by either would
 * still be there for the last check.
 */
#include "SecretServiceTestSlug.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using tolvane::TolvaneInstallMetrics;

namespace {

const char* const kSlugVariable = "VOSTRAND_TEST_INSTALL_SLUG";

QString childInstallID(const QString& slug, const QString& dataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kSlugVariable), slug);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    QProcess child;
    child.setProcessEnvironment(environment);
    // The child case is disabled so that a plain run skips it; running it takes both the filter
    // that names it and the flag for disabled tests.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=InstallMetricsTwoProcesses.DISABLED_Child"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    if (!child.waitForFinished(60'000))
        return {};
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const auto match = QRegularExpression(QStringLiteral("install-id=(\\S+)")).match(output);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

// Run by the test below: reads the install id of the slug it is given, as a fresh process would.
TEST(InstallMetricsTwoProcesses, DISABLED_Child)
{
    const QString slug = qEnvironmentVariable(kSlugVariable);
    ASSERT_FALSE(slug.isEmpty());
    TolvaneInstallMetrics metrics(slug);
    std::printf("install-id=%s\n", qPrintable(metrics.installID()));
}

TEST(InstallMetricsTwoProcesses, BothSeeOneInstallIdThroughTheSecretService)
{
    if (!secretServiceAvailable())
        GTEST_SKIP() << "needs the session bus and keyring of scripts/test";
    const QString slug = secretServiceTestSlug();
    QTemporaryDir dataHome;
    const QString first = childInstallID(slug, dataHome.path());
    const QString second = childInstallID(slug, dataHome.path());
    // The keyring item does not live in the temporary folder and would outlast the test, so it is
    // deleted by hand.
    tolvane::KeychainStorage(slug, std::nullopt).deleteData(TolvaneInstallMetrics::Keys::installID);

    // Two failed children would both give an empty string and compare equal; the length check
    // rules that out.
    EXPECT_EQ(first.size(), 36) << first.toStdString();
    EXPECT_EQ(first, second);
    EXPECT_FALSE(QDir(dataHome.path() + QStringLiteral("/Vostrand")).exists(TolvaneInstallMetrics::kFallbackFileName))
        << "the Secret Service took the id; no fallback file was needed";
}
