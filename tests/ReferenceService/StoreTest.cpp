/*
 * Checks what opening the identity store does to the disk: it creates a private folder and a WAL
 * database, and it refuses a file it cannot use without altering it. open() returns an error text,
 * so an empty optional means success.
 */
#include "ReferenceService/IdentityStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using identity::IdentityStore;

// Keeps the nine permission bits. If stat fails, info stays zeroed and the result is 0, which
// matches no expected mode.
unsigned modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

TEST(IdentityStore, CreatesAPrivateFolderAndFileInWalMode)
{
    QTemporaryDir root;
    const QString folder = root.path() + "/vostrand-identity";
    IdentityStore store;
    ASSERT_FALSE(store.open(folder).has_value());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(store.scalar("PRAGMA journal_mode").toString(), "wal");
}

TEST(IdentityStore, AnUnknownSchemaOrAnUnreadableFileStopsStartUpAndIsKept)
{
    QTemporaryDir root;
    {
        // The scope closes this store before the next one opens the same folder.
        IdentityStore store;
        ASSERT_FALSE(store.open(root.path()).has_value());
        store.run("UPDATE meta SET value = '99' WHERE key = 'schema_version'");
    }
    IdentityStore newer;
    const auto error = newer.open(root.path());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains("unknown schema")) << error->toStdString();
    EXPECT_FALSE(newer.isOpen());

    QTemporaryDir other;
    QFile garbage(other.path() + "/identity.sqlite");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Without SQLite's header this is refused, whereas an empty file would pass as a new database.
    const QByteArray content(8192, 'g');
    garbage.write(content);
    garbage.close();
    IdentityStore broken;
    const auto unreadable = broken.open(other.path());
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_TRUE(unreadable->contains("not a database")) << unreadable->toStdString();
    ASSERT_TRUE(garbage.open(QIODevice::ReadOnly));
    EXPECT_EQ(garbage.readAll(), content) << "never recreated";
}

} // namespace
