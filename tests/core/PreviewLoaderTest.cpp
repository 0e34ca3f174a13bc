/*
 * Loads real files from a temporary tree and checks which kind of preview comes back: text, image,
 * or facts alone. Facts are the fallback for whatever cannot be read or decoded, with a Note where
 * the content failed, so no case ends in an error. The fixture turns a name in the tree into a
 * full path and loads it synchronously, and fact picks one labelled value out of the result.
 */
#include "Vostrand/core/PreviewLoader.h"
#include "Vostrand/core/DateFormatter.h"
#include "support/TempTree.h"

#include <QDateTime>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vostrand;
using Kind = PreviewContent::Kind;

namespace {

// Gives an empty string for a missing label as well as for an empty value, so an isEmpty check
// covers both.
QString fact(const PreviewContent& content, const QString& label)
{
    for (const PreviewContent::Fact& f : content.facts) {
        if (f.label == label)
            return f.value;
    }
    return {};
}

class PreviewLoaderTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return tree.path(name); }
    PreviewContent load(const std::string& name) const { return PreviewLoader::load(QByteArray::fromStdString(at(name))); }
    testsupport::TempTree tree;
};

} // namespace

TEST_F(PreviewLoaderTest, TextIsTheLossyStartOfTheFile)
{
    // The tags must come through untouched, as text and not as markup, while \xff\xfe, which is
    // not UTF-8, turns into replacement characters.
    tree.file("notes.txt", "hello <b>world</b>\n\xff\xfe broken");
    tree.file("big.txt", std::string(PreviewLoader::kTextLimit + 500, 'x'));
    const PreviewContent notes = load("notes.txt");
    EXPECT_EQ(notes.kind, Kind::text);
    EXPECT_TRUE(notes.text.startsWith(QStringLiteral("hello <b>world</b>\n")));
    EXPECT_TRUE(notes.text.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(fact(notes, QStringLiteral("Name")), QStringLiteral("notes.txt"));
    EXPECT_EQ(fact(notes, QStringLiteral("Kind")), QStringLiteral("Document"));

    // Each x is one byte and one character, so the 500 extra are cut whether the limit counts
    // bytes or characters.
    EXPECT_EQ(load("big.txt").text.size(), PreviewLoader::kTextLimit);
}

TEST_F(PreviewLoaderTest, PicturesDecodeWithinTheAllocationLimit)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString(at("red.png"))));
    const PreviewContent red = load("red.png");
    EXPECT_EQ(red.kind, Kind::image);
    EXPECT_EQ(red.image.size(), QSize(40, 30));

    // A header claiming 100000 × 100000 pixels, and a truncated PNG.
    tree.file("huge.ppm", "P6\n100000 100000\n255\n" + std::string(64, '\x10'));
    tree.file("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage that is not a PNG stream");
    // At 4 bytes a pixel the claimed picture would need 40 GB, though only 64 bytes follow its
    // header. The other file has the 8 signature bytes of a PNG and then nothing that decodes.
    for (const char* name : {"huge.ppm", "broken.png"}) {
        const PreviewContent content = load(name);
        EXPECT_EQ(content.kind, Kind::facts) << name;
        EXPECT_FALSE(fact(content, QStringLiteral("Note")).isEmpty()) << name;
    }
}

TEST_F(PreviewLoaderTest, EverythingButARegularReadableFileGivesFactsOnly)
{
    // The explicit length keeps the NUL; without it the string would end at "ab" and the file
    // would be plain text.
    tree.file("binary.bin", std::string("ab\0cd", 5));
    tree.file("empty");
    tree.dir("folder");
    tree.symlink("dangling", "nowhere/at/all");
    tree.symlink("link-to-text", "binary.bin");
    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here, so
    // the type has to be known before any open.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = at("sock");
    // Strictly less, so that the zeroed address keeps a terminating NUL after the copy; a very
    // long temporary folder stops the test here instead of overrunning the array.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    const std::pair<std::string, QString> cases[] = {
        {"binary.bin", QStringLiteral("File")},       {"empty", QStringLiteral("File")},
        {"folder", QStringLiteral("Folder")},          {"dangling", QStringLiteral("Symbolic link")},
        {"link-to-text", QStringLiteral("Symbolic link")}, {"fifo", QStringLiteral("Named pipe")},
        {"sock", QStringLiteral("Socket")},
    };
    for (const auto& [name, kind] : cases) {
        const PreviewContent content = load(name);
        EXPECT_EQ(content.kind, Kind::facts) << name;
        EXPECT_EQ(fact(content, QStringLiteral("Kind")), kind) << name;
        EXPECT_TRUE(content.text.isEmpty()) << name;
    }
    EXPECT_EQ(fact(load("dangling"), QStringLiteral("Link target")), QStringLiteral("nowhere/at/all"));
    EXPECT_EQ(fact(load("binary.bin"), QStringLiteral("Permissions")).size(), 9);
    ::close(sock);

    // Reading this device never reaches an end, so it too must be told by its type and not by its
    // content.
    const PreviewContent zero = PreviewLoader::load("/dev/zero");
    EXPECT_EQ(zero.kind, Kind::facts);
    EXPECT_EQ(fact(zero, QStringLiteral("Kind")), QStringLiteral("Character device"));

    const PreviewContent gone = load("never-made");
    EXPECT_EQ(gone.kind, Kind::facts);
    EXPECT_EQ(fact(gone, QStringLiteral("Name")), QStringLiteral("never-made"));
}

TEST_F(PreviewLoaderTest, AnUnreadableFileGivesFacts)
{
    tree.file("secret.txt", "top secret");
    tree.chmod("secret.txt", 0000);
    // Root reads anything: load as an unprivileged user in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Status 3 keeps a failed switch of user apart from a failed check, which is 1. The child
        // leaves by _exit, so it neither runs the fixture's cleanup on the parent's tree nor goes
        // on with the other tests.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const PreviewContent content = load("secret.txt");
        ::_exit(content.kind == Kind::facts && !fact(content, QStringLiteral("Note")).isEmpty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PreviewLoaderTest, KindSaysWhatTheItemIsAndSizesAndDatesReadAsInTheList)
{
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(QString::fromStdString(at("photo.png"))));
    // Without an extension the format has to be named when saving, and the loader can tell that it
    // is an image only from the content.
    ASSERT_TRUE(picture.save(QString::fromStdString(at("scan")), "PNG"));
    tree.file("README", "plain words\n");
    tree.file("blob.bin", std::string("\0\1\2", 3));
    tree.file("backup.tar.gz", std::string("\x1f\x8b\0\0", 4));
    // The content is plain text, yet the expected kind is System file, so here the name decides.
    // 991 stays below both 1000 and 1024, so the size reads in bytes.
    tree.file("settings.plist", std::string(991, 'x'));
    tree.dir("Projects");

    const std::pair<std::string, QString> kinds[] = {
        {"photo.png", QStringLiteral("Image")},  {"scan", QStringLiteral("Image")},
        {"README", QStringLiteral("Text")},      {"blob.bin", QStringLiteral("File")},
        {"backup.tar.gz", QStringLiteral("Archive")}, {"settings.plist", QStringLiteral("System file")},
        {"Projects", QStringLiteral("Folder")},
    };
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(fact(load(name), QStringLiteral("Kind")), kind) << name;

    // The list's byte text and date text, not a second style of each.
    const PreviewContent settings = load("settings.plist");
    EXPECT_EQ(fact(settings, QStringLiteral("Size")), QStringLiteral("991 bytes"));
    struct stat info {};
    ASSERT_EQ(::stat(at("settings.plist").c_str(), &info), 0);
    EXPECT_EQ(fact(settings, QStringLiteral("Modified")),
              DateFormatter::mediumDateShortTime(QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec)));
}
