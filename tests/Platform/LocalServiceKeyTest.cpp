// The local service key file: where it goes, which folders and files are refused, and the proof.
#include "Platform/LocalServiceKey.h"
#include "support/Privileges.h"
#include "support/TempTree.h"

#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalServiceKey = platform::LocalServiceKey;

namespace {

const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

void writeText(const std::string& path, const QByteArray& text, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.constData(), text.size()), text.size());
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

} // namespace

TEST(LocalServiceKey, WriteMakesAPrivateFolderAndFileThatReadBack)
{
    testsupport::TempTree tree;
    const std::string file = tree.path("run") + "/vostrand-identity/key";
    ASSERT_EQ(LocalServiceKey::write(file, kKey), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat((tree.path("run") + "/vostrand-identity").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto read = LocalServiceKey::read(file);
    ASSERT_TRUE(read.ok()) << read.problem.toStdString();
    EXPECT_EQ(read.key, kKey);

    LocalServiceKey::removeIfOwn(file, LocalServiceKey::generate());
    EXPECT_TRUE(LocalServiceKey::read(file).ok()) << "another service's key stays";
    LocalServiceKey::removeIfOwn(file, kKey);
    EXPECT_FALSE(LocalServiceKey::read(file).ok());
}

// Each case prepares the key folder (and file) in a way no client may trust; the service refuses to write there.
TEST(LocalServiceKey, RefusesFoldersAndFilesThatAreNotTheUsersOwnPrivateOnes)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> prepare;
        bool writeRefused; // the service refuses to start (else only the file is wrong: a reader refuses it)
    };
    const std::string good = kKey.toHex().toStdString();
    const Case cases[] = {
        {"group-readable folder", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0750); },
         true},
        {"world-writable folder", [](const std::string& folder, const std::string&) { ::chmod(folder.c_str(), 0703); },
         true},
        {"folder is a link",
         [](const std::string& folder, const std::string&) {
             const std::string real = folder + "-real";
             ::rename(folder.c_str(), real.c_str());
             ASSERT_EQ(::symlink(real.c_str(), folder.c_str()), 0);
         },
         true},
        {"folder is a file",
         [](const std::string& folder, const std::string&) {
             ::rmdir(folder.c_str());
             writeText(folder, "x", 0600);
         },
         true},
        {"folder of another user",
         [](const std::string& folder, const std::string&) {
             if (::geteuid() != 0)
                 GTEST_SKIP() << "needs root to give the folder away";
             ASSERT_EQ(::chown(folder.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
         },
         true},
        {"file readable by others",
         [good](const std::string&, const std::string& file) { writeText(file, QByteArray::fromStdString(good), 0644); },
         false},
        {"stale file of garbage",
         [](const std::string&, const std::string& file) { writeText(file, "not a key\n", 0600); }, false},
        {"key in capitals",
         [good](const std::string&, const std::string& file) {
             writeText(file, QByteArray::fromStdString(good).toUpper(), 0600);
         },
         false},
        {"file is a link",
         [good](const std::string& folder, const std::string& file) {
             writeText(folder + "/elsewhere", QByteArray::fromStdString(good), 0600);
             ASSERT_EQ(::symlink((folder + "/elsewhere").c_str(), file.c_str()), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        tree.dir("run");
        const std::string folder = tree.path("run") + "/vostrand-identity";
        const std::string file = folder + "/key";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        c.prepare(folder, file);
        if (::testing::Test::IsSkipped())
            continue;
        const auto read = LocalServiceKey::read(file);
        EXPECT_FALSE(read.ok()) << "a reader trusted it";
        EXPECT_TRUE(read.key.isEmpty());
        if (c.writeRefused) {
            EXPECT_TRUE(LocalServiceKey::write(file, kKey).has_value()) << "the service would write there";
        }
    }
}

TEST(LocalServiceKey, TheDefaultFileIsInTheRuntimeFolderElseTheStateFolder)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    qputenv("XDG_STATE_HOME", "/home/u/.local/state");
    EXPECT_EQ(LocalServiceKey::defaultKeyFile(), "/run/user/4242/vostrand-identity/key");
    qputenv("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(LocalServiceKey::defaultKeyFile(), "/home/u/.local/state/vostrand-identity/key");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(LocalServiceKey::defaultKeyFile(), "/home/u/.local/state/vostrand-identity/key");
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_STATE_HOME", state);
}

TEST(LocalServiceKey, ProofIsTheHexHmacOfTheNonceText)
{
    const QByteArray nonce = LocalServiceKey::generate().toHex();
    const QByteArray expected = QMessageAuthenticationCode::hash(nonce, kKey, QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(LocalServiceKey::proof(kKey, nonce), expected);
    EXPECT_TRUE(LocalServiceKey::equalHex(expected, LocalServiceKey::proof(kKey, nonce)));
    EXPECT_FALSE(LocalServiceKey::equalHex(expected, LocalServiceKey::proof(LocalServiceKey::generate(), nonce)));
    EXPECT_NE(LocalServiceKey::generate(), LocalServiceKey::generate());
    EXPECT_EQ(LocalServiceKey::generate().size(), 32);
}

TEST(LocalServiceKey, LoopbackMeansThisComputerByAddress)
{
    EXPECT_TRUE(LocalServiceKey::isLoopback(QUrl("http://127.0.0.1:27390/api")));
    EXPECT_TRUE(LocalServiceKey::isLoopback(QUrl("http://[::1]:27390/")));
    EXPECT_FALSE(LocalServiceKey::isLoopback(QUrl("https://id.tolvane.example/")));
    EXPECT_FALSE(LocalServiceKey::isLoopback(QUrl("http://localhost.example:27390/")));
    EXPECT_FALSE(LocalServiceKey::isLoopback(QUrl("file:///run/key")));
}
