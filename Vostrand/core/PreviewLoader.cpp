/*
 * Turns a path into a PreviewContent with blocking system calls. load() looks at the item with
 * lstat, and whatever is not a regular file ends there with a table of facts from factsOf(). A
 * regular file is opened, then tried as a picture and after that as text. Both readers work on the
 * same QFile, so the second has to rewind it. The facts are built before the content is read, so a
 * last pass corrects the kind they show.
 */
#include "Vostrand/core/PreviewLoader.h"

#include "Platform/LocalPath.h"
#include "Vostrand/core/DateFormatter.h"
#include "Vostrand/core/ItemKind.h"
#include "Vostrand/filetree/ByteCountFormatter.h"
#include "Vostrand/filetree/FileCategory.h"

#include <QDateTime>
#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vostrand::PreviewLoader {

namespace {

// Also a marker: nameKindByContent() compares against it to see whether the extension left the
// kind open.
const QString kFileKind = QStringLiteral("File");

// A regular file is named by its extension as the list names it; one the extension says nothing about is "File"
// until its content shows it to be a picture or a text.
QString kindText(const QByteArray& path, mode_t mode)
{
    if (S_ISREG(mode)) {
        // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path; "/a/b.txt" gives 2
        // and leaves "b.txt".
        const int slash = path.lastIndexOf('/');
        const QByteArray name = path.mid(slash + 1);
        const FileCategory category = fileCategoryForName(std::string_view(name.constData(), name.size()));
        return category == FileCategory::other ? kFileKind : ItemKind::label(category);
    }
    if (S_ISDIR(mode))
        return QStringLiteral("Folder");
    if (S_ISLNK(mode))
        return QStringLiteral("Symbolic link");
    if (S_ISFIFO(mode))
        return QStringLiteral("Named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("Socket");
    if (S_ISCHR(mode))
        return QStringLiteral("Character device");
    if (S_ISBLK(mode))
        return QStringLiteral("Block device");
    return QStringLiteral("Unknown");
}

QString permissionText(mode_t mode)
{
    QString text(9, QLatin1Char('-'));
    const char letters[] = "rwxrwxrwx";
    // Walks from the owner's read bit down to the others' execute bit: 0640 gives "rw-r-----".
    // Setuid, setgid and sticky bits are not shown.
    for (int i = 0; i < 9; ++i) {
        if (mode & (0400 >> i))
            text[i] = QLatin1Char(letters[i]);
    }
    return text;
}

QString linkTarget(const QByteArray& path)
{
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(path.constData(), target.data(), target.size());
    if (length < 0)
        return QStringLiteral("—");
    // readlink writes no terminating NUL, so its return value is the only mark of where the target
    // ends.
    target.truncate(length);
    return QFile::decodeName(target);
}

QList<PreviewContent::Fact> factsOf(const QByteArray& path, const struct stat* info, const QString& note)
{
    QList<PreviewContent::Fact> facts {{QStringLiteral("Name"), LocalPath::displayName(path)}};
    if (info == nullptr) {
        facts.append({QStringLiteral("Kind"), QStringLiteral("Unavailable")});
    } else {
        facts.append({QStringLiteral("Kind"), kindText(path, info->st_mode)});
        // A folder's st_size measures its own directory entry, not what it holds, so no size is
        // given.
        if (!S_ISDIR(info->st_mode)) {
            const auto bytes = static_cast<std::uint64_t>(info->st_size);
            facts.append({QStringLiteral("Size"), QString::fromStdString(ByteCountFormatter::fileStyle(bytes))});
        }
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(info->st_mtim.tv_sec);
        facts.append({QStringLiteral("Modified"), DateFormatter::mediumDateShortTime(modified)});
        facts.append({QStringLiteral("Permissions"), permissionText(info->st_mode)});
        if (S_ISLNK(info->st_mode))
            facts.append({QStringLiteral("Link target"), linkTarget(path)});
    }
    if (!note.isEmpty())
        facts.append({QStringLiteral("Note"), note});
    return facts;
}

PreviewContent factsOnly(const QByteArray& path, const struct stat* info, const QString& note = {})
{
    PreviewContent content;
    content.path = path;
    content.kind = PreviewContent::Kind::facts;
    content.facts = factsOf(path, info, note);
    return content;
}

// Keeps a picture that could not be decoded apart from a file that is no picture: only the latter
// is tried as text.
enum class ImageRead { notAnImage, decoded, failed };

ImageRead readImage(QFile& file, PreviewContent& content)
{
    QImageReader reader(&file);
    // In Qt this limit is static, so it holds for every QImageReader in the process. A picture
    // needing more makes read() return a null image, reported as failed: 8000 x 5000 pixels at 4
    // bytes each take about 153 MiB, over the 128 allowed.
    reader.setAllocationLimit(kImageAllocationLimitMiB);
    if (!reader.canRead())
        return ImageRead::notAnImage;
    QImage image = reader.read();
    if (image.isNull())
        return ImageRead::failed;
    content.kind = PreviewContent::Kind::image;
    content.image = std::move(image);
    return ImageRead::decoded;
}

// The start of the file as text; false for binary data.
bool readText(QFile& file, PreviewContent& content)
{
    // The image check may have moved the read position.
    if (!file.seek(0))
        return false;
    // A character cut by the limit decodes to a replacement character: of three bytes starting at
    // offset 65535, only the first is read.
    const QByteArray head = file.read(kTextLimit);
    // An empty file counts as not text and gets facts only. So does UTF-16 text with Latin
    // letters, as it holds NUL bytes.
    if (head.isEmpty() || head.contains('\0'))
        return false;
    content.kind = PreviewContent::Kind::text;
    content.text = QString::fromUtf8(head);
    return true;
}

// Replaces only the "File" placeholder, so a kind named by the extension stays even if the content
// differs. A result that ended as facts keeps "File".
void nameKindByContent(PreviewContent& content)
{
    const QString shown = content.kind == PreviewContent::Kind::image ? QStringLiteral("Image")
        : content.kind == PreviewContent::Kind::text                  ? QStringLiteral("Text")
                                                                      : QString();
    for (PreviewContent::Fact& fact : content.facts) {
        if (fact.label == QLatin1String("Kind") && fact.value == kFileKind && !shown.isEmpty())
            fact.value = shown;
    }
}

} // namespace

PreviewContent load(const QByteArray& path)
{
    struct stat seen {};
    if (path.isEmpty() || ::lstat(path.constData(), &seen) != 0)
        return factsOnly(path, nullptr, QStringLiteral("The item is no longer there."));
    if (!S_ISREG(seen.st_mode))
        return factsOnly(path, &seen);

    // The item may have been replaced since lstat. Without O_NONBLOCK, opening a FIFO would wait
    // for a writer; O_NOFOLLOW makes the open fail if the last path component is now a link.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return factsOnly(path, &seen, QStringLiteral("The file cannot be read."));
    struct stat opened {};
    // Device and inode together identify a file. One renamed over the path since lstat has another
    // inode and is turned away; one edited in place passes.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev
        || opened.st_ino != seen.st_ino) {
        ::close(fd);
        return factsOnly(path, &seen, QStringLiteral("The item changed while it was read."));
    }

    PreviewContent content;
    content.path = path;
    // Taken from the fstat result, so size and date belong to the file actually opened.
    content.facts = factsOf(path, &opened, {});
    QFile file;
    // On success the QFile owns the descriptor and closes it when it goes out of scope; on failure
    // it is still ours to close.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        switch (readImage(file, content)) {
        case ImageRead::decoded:
            break;
        case ImageRead::failed:
            content.kind = PreviewContent::Kind::facts;
            content.facts.append(
                {QStringLiteral("Note"), QStringLiteral("The picture is damaged or too large to show.")});
            break;
        case ImageRead::notAnImage:
            if (!readText(file, content))
                content.kind = PreviewContent::Kind::facts;
            break;
        }
    } else {
        ::close(fd);
        content.kind = PreviewContent::Kind::facts;
    }
    // Has to come after the branches above, which settle content.kind.
    nameKindByContent(content);
    return content;
}

} // namespace vostrand::PreviewLoader
