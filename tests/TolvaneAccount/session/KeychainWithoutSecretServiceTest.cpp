/*
 * Checks that key storage reports failure when no Secret Service can be reached, and that no
 * secret lands in a file instead. The parent test reruns this binary with a bus address that
 * points at a socket missing from a temporary home. The child then tries to write, read and
 * delete, builds a signer on the same storage, and compares the file listings from before and
 * after.
 */
#include "TolvaneAccount/session/DPoPSigner.h"
#include "TolvaneAccount/session/KeychainStorage.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "support/FakeClock.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvane;

namespace {

// Hidden and system entries count too. The iterator promises no order, so the list is sorted to
// let two listings be compared.
QStringList filesUnder(const QStringList& roots)
{
    QStringList files;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
    }
    files.sort();
    return files;
}

// The parent moves only HOME; the XDG folders come from the surrounding session and may hold files
// already, so the child compares with an earlier listing instead of expecting an empty one.
QStringList homeAndXdgFolders()
{
    QStringList roots;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            roots.append(qEnvironmentVariable(name));
    }
    return roots;
}

} // namespace

// Run by the test below in a child process whose session bus address leads nowhere.
TEST(KeychainWithoutSecretService, DISABLED_Child)
{
    // Stops a run by hand on a real session bus, where the calls below could reach the user's own
    // keyring.
    ASSERT_TRUE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(u"no-bus"));
    const QStringList before = filesUnder(homeAndXdgFolders());

    KeychainStorage storage(QStringLiteral("test-no-secret-service"), std::nullopt);
    try {
        storage.setData("secret", KeychainStorage::Keys::session);
        ADD_FAILURE() << "a write without a Secret Service succeeded";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error, TolvaneError::keychainFailure(KeychainStorage::statusNoSecretService));
    }
    EXPECT_EQ(storage.getData(KeychainStorage::Keys::session), std::nullopt);
    // A read says why it failed, as a write does.
    const KeychainStorage::ReadResult read = storage.readData(KeychainStorage::Keys::session);
    EXPECT_EQ(read.status, KeychainStorage::ReadStatus::failed);
    EXPECT_EQ(read.failure, KeychainStorage::statusNoSecretService);
    // Must return without throwing, unlike deleteDataReporting() below; an escaping exception
    // would fail the child.
    storage.deleteData(KeychainStorage::Keys::session);
    // A caller that must know the item is gone hears of the failure.
    try {
        storage.deleteDataReporting(KeychainStorage::Keys::session);
        ADD_FAILURE() << "a delete without a Secret Service was reported as done";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error, TolvaneError::keychainFailure(KeychainStorage::statusNoSecretService));
    }

    // Building a signer on failing storage still works: it settles on the ephemeral backend.
    const DPoPSigner signer(storage, std::make_shared<testsupport::FakeClock>());
    EXPECT_EQ(signer.backend(), DPoPSigner::Backend::ephemeral);

    EXPECT_EQ(filesUnder(homeAndXdgFolders()), before);
}

TEST(KeychainWithoutSecretService, WritesFailReadsGiveNothingAndNoFileIsWritten)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path()
                                                                          + QStringLiteral("/no-bus"));
    environment.insert(QStringLiteral("HOME"), home.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainWithoutSecretService.DISABLED_Child"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A filter that matches no test also exits with 0, so the pass line proves that the child case
    // really ran.
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test")) << output.toStdString();
    // Listed again once the child has ended, which also covers files written while it shut down.
    EXPECT_EQ(filesUnder({home.path()}), QStringList());
}
