// The local service key file: where it goes, which folders and files are refused, and the proof.
#include "Platform/LocalServiceKey.h"
#include "support/Privileges.h"
#include "support/TempTree.h"

#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalServiceKey = platform::LocalServiceKey;

namespace {

// 64 hex digits make 32 bytes, the size generate() returns.
const QByteArray kKey = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// The mode given to open is cut by the umask and ignored for an existing file, so chmod sets it
// again: under umask 077 a wanted 0644 would otherwise become 0600, and the cases about readable
// files would test nothing. A failed ASSERT leaves only this helper, not the test that called it.
void writeText(const std::string& path, const QByteArray& text, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.constData(), text.size()), text.size());
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

} // namespace

TEST(LocalServiceKey, WriteMakesAPrivateFolderAndFileThatReadBackWhileLocked)
{
    testsupport::TempTree tree;
    const std::string file = tree.path("run") + "/vostrand-identity/key-27390";
    // write() stores an open descriptor here that holds the file's lock. The caller owns it, and
    // closing it gives up the lock.
    int lock = -1;
    ASSERT_EQ(LocalServiceKey::write(file, kKey, &lock), std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat((tree.path("run") + "/vostrand-identity").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto read = LocalServiceKey::read(file);
    ASSERT_TRUE(read.ok()) << read.problem.toStdString();
    EXPECT_EQ(read.key, kKey);

    // A newly generated key differs from the one in the file, so the removal has to compare keys
    // before it deletes.
    LocalServiceKey::removeIfOwn(file, LocalServiceKey::generate());
    EXPECT_TRUE(LocalServiceKey::read(file).ok()) << "another service's key stays";

    // The service ending (however it ends) drops the lock: its file is no longer trusted.
    ::close(lock);
    // Content and modes are as they were at the successful read above; only the lock is gone.
    EXPECT_FALSE(LocalServiceKey::read(file).ok()) << "a key nobody holds";
    // A file left behind by an ended service is no obstacle: the write succeeds over it and hands
    // out a new lock.
    ASSERT_EQ(LocalServiceKey::write(file, kKey, &lock), std::nullopt);
    LocalServiceKey::removeIfOwn(file, kKey);
    // The lock is still held here, so the read fails because the file was removed and not because
    // nobody holds it.
    EXPECT_FALSE(LocalServiceKey::read(file).ok());
    ::close(lock);
}

TEST(LocalServiceKey, RoutesNameTheStandInPortAndGoWithTheirService)
{
    testsupport::TempTree tree;
    const std::string folder = tree.path("run") + "/vostrand-identity";
    const std::string route = LocalServiceKey::routeFileIn(folder, 27390);
    EXPECT_EQ(route, folder + "/port-for-27390");
    EXPECT_EQ(LocalServiceKey::keyFileIn(folder, 41234), folder + "/key-41234");
    EXPECT_FALSE(LocalServiceKey::readRoute(route));
    ASSERT_EQ(LocalServiceKey::writeRoute(route, 41234), std::nullopt);
    EXPECT_EQ(LocalServiceKey::readRoute(route), 41234);
    // One off from the stored 41234, so the file has to stay.
    LocalServiceKey::removeRouteIfOwn(route, 41235);
    EXPECT_EQ(LocalServiceKey::readRoute(route), 41234) << "another service's route stays";
    LocalServiceKey::removeRouteIfOwn(route, 41234);
    EXPECT_FALSE(LocalServiceKey::readRoute(route));

    // A port lies between 1 and 65535, so 0 and 70000 are refused just like text that is no number
    // and an empty file.
    for (const QByteArray& bad : {QByteArray("0\n"), QByteArray("70000\n"), QByteArray("x\n"), QByteArray("")}) {
        writeText(route, bad, 0600);
        EXPECT_FALSE(LocalServiceKey::readRoute(route)) << bad.toStdString();
    }
    // The number is the valid one from above, so only the mode can be the reason for the refusal.
    writeText(route, "41234\n", 0644);
    EXPECT_FALSE(LocalServiceKey::readRoute(route)) << "a route others could have written";
}

// Each case prepares the key folder (and file) in a way no client may trust; the service refuses to write there.
TEST(LocalServiceKey, RefusesFoldersAndFilesThatAreNotTheUsersOwnPrivateOnes)
{
    struct Case {
        const char* name;
        // Called with a folder that exists with mode 0700 and a file path where nothing exists
        // yet, so a row only has to add its one fault.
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
             // The real folder keeps its owner and its mode 0700, so the link alone is what must
             // be refused.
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
             // Capitals decode to the same 32 bytes, so this row fixes the stored form as lower
             // case hex.
             writeText(file, QByteArray::fromStdString(good).toUpper(), 0600);
         },
         false},
        {"file is a link",
         [good](const std::string& folder, const std::string& file) {
             // The target holds a valid key with mode 0600 inside the private folder, which leaves
             // the link as the only fault.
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
        const std::string file = folder + "/key-27390";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        c.prepare(folder, file);
        if (::testing::Test::IsSkipped())
            continue;
        // Held as a running service would hold it: only the file's own faults make it untrusted.
        const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // Where a row leaves no key file the descriptor is negative and there is nothing to lock.
        // For a linked file open follows the link, so the lock lands on its target.
        if (held >= 0)
            ::flock(held, LOCK_EX);
        const auto read = LocalServiceKey::read(file);
        EXPECT_FALSE(read.ok()) << "a reader trusted it";
        // A refused read must not hand out the key either, even where the file holds a valid one.
        EXPECT_TRUE(read.key.isEmpty());
        if (held >= 0)
            ::close(held);
        if (c.writeRefused) {
            int lock = -1;
            EXPECT_TRUE(LocalServiceKey::write(file, kKey, &lock).has_value()) << "the service would write there";
            // After a refusal the caller has no descriptor to close, so the value stays at -1.
            EXPECT_EQ(lock, -1);
        }
    }
}

TEST(LocalServiceKey, TheDefaultFolderIsInTheRuntimeFolderElseTheStateFolder)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_RUNTIME_DIR", "/run/user/4242");
    qputenv("XDG_STATE_HOME", "/home/u/.local/state");
    EXPECT_EQ(LocalServiceKey::defaultFolder(), "/run/user/4242/vostrand-identity");
    // A relative path is passed over as if the variable were unset, as the XDG base directory
    // rules ask, and the state folder takes its place.
    qputenv("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(LocalServiceKey::defaultFolder(), "/home/u/.local/state/vostrand-identity");
    qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(LocalServiceKey::defaultFolder(), "/home/u/.local/state/vostrand-identity");
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_STATE_HOME", state);
}

TEST(LocalServiceKey, ProofsNameThePortAndTheRequest)
{
    const QByteArray nonce = LocalServiceKey::generate().toHex();
    // Worked out separately with Qt's HMAC to pin the exact bytes: a version line, the authority,
    // then the nonce with no line break after it. Both sides must build the same bytes, so
    // changing the format makes proofs from older builds fail.
    const QByteArray expected = QMessageAuthenticationCode::hash("vostrand-identity proof v1\n127.0.0.1:27390\n" + nonce,
                                                                 kKey, QCryptographicHash::Sha256)
                                    .toHex();
    EXPECT_EQ(LocalServiceKey::proof(kKey, LocalServiceKey::authorityOf("127.0.0.1", 27390), nonce), expected);
    // Only the port differs, so a proof made for one service does not fit another on the same
    // address.
    EXPECT_NE(LocalServiceKey::proof(kKey, "127.0.0.1:27391", nonce), expected);
    // An IPv6 address needs brackets, or its own colons could not be told from the one before the
    // port.
    EXPECT_EQ(LocalServiceKey::authorityOf("::1", 80), "[::1]:80");

    const QByteArray request = LocalServiceKey::requestProof(kKey, "127.0.0.1:27390", "POST", "/api/x", 1700000000, nonce);
    const auto parts = LocalServiceKey::parseRequestProof(request);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->seconds, 1700000000);
    EXPECT_EQ(parts->nonce, nonce);
    // The code covers the method, path and time besides the authority and nonce, so a proof made
    // for one request does not match a different one.
    EXPECT_EQ(parts->mac, QMessageAuthenticationCode::hash(
                              "vostrand-identity request v1\n127.0.0.1:27390\nPOST\n/api/x\n1700000000\n" + nonce, kKey,
                              QCryptographicHash::Sha256)
                              .toHex());
    EXPECT_FALSE(request.contains(kKey.toHex())) << "the key itself never goes on the wire";
    // These are an empty text, three parts with the last two far too short, a negative time before
    // two parts of full length, and a text without its third part.
    for (const QByteArray& bad : {QByteArray(), QByteArray("1 2 3"), "-5 " + nonce + ' ' + nonce, "12 " + nonce})
        EXPECT_FALSE(LocalServiceKey::parseRequestProof(bad)) << bad.toStdString();
    EXPECT_NE(LocalServiceKey::generate(), LocalServiceKey::generate());
    EXPECT_EQ(LocalServiceKey::generate().size(), 32);
}

TEST(LocalServiceKey, LoopbackMeansThisComputerByAddress)
{
    EXPECT_TRUE(LocalServiceKey::isLoopback(QUrl("http://127.0.0.1:27390/api")));
    EXPECT_TRUE(LocalServiceKey::isLoopback(QUrl("http://[::1]:27390/")));
    EXPECT_FALSE(LocalServiceKey::isLoopback(QUrl("https://id.tolvane.example/")));
    // The name merely begins with localhost; a comparison by prefix would wrongly accept it.
    EXPECT_FALSE(LocalServiceKey::isLoopback(QUrl("http://localhost.example:27390/")));
    // A file URL names no host, so there is no address that could be loopback.
    EXPECT_FALSE(LocalServiceKey::isLoopback(QUrl("file:///run/key")));
}
