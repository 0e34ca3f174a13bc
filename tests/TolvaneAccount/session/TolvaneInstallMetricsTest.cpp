/*
 * Checks how TolvaneInstallMetrics finds, creates and keeps the install id and the first-open
 * flag. An id comes from a process-wide memo, then from the store, then from a fallback file in a
 * private folder, and a new UUID is made when none of them has a usable one. The tests switch the
 * store between working, refusing and unreadable, and drop the memo to act out a new run of the
 * program. Without dropping it, a later installID() would repeat the memoised id and prove nothing
 * about the store or the file.
 */
#include "TolvaneAccount/session/InMemoryStorage.h"
#include "TolvaneAccount/session/TolvaneError.h"
#include "TolvaneAccount/session/TolvaneInstallMetrics.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>

#include <sys/stat.h>

using tolvane::InMemoryStorage;
using tolvane::TolvaneAccountDataStorage;
using tolvane::TolvaneInstallMetrics;
using Keys = tolvane::TolvaneInstallMetrics::Keys;

namespace {

// Counts writes and can refuse them the way an unreachable Secret Service does.
class FakeStorage final : public TolvaneAccountDataStorage {
public:
    bool refuseWrites = false;  // writes fail, and so do reads
    bool failReads = false;     // only reads fail, as when a prompt is dismissed
    std::atomic<int> writes = 0;

    void setData(const QByteArray& data, const QString& key) override
    {
        // Counted before the refusal, so the number stands for attempts and not for successful
        // writes.
        ++writes;
        if (refuseWrites)
            throw tolvane::TolvaneError::keychainFailure(-25291);
        m_items.setData(data, key);
    }
    ReadResult readData(const QString& key) const override
    {
        // A failed read has its own status, so callers can tell it from a key that holds nothing;
        // that difference decides whether a new id may be written.
        return refuseWrites || failReads ? ReadResult {ReadStatus::failed, {}} : m_items.readData(key);
    }
    void deleteData(const QString& key) override { m_items.deleteData(key); }

private:
    InMemoryStorage m_items;
};

// Looks at the shape only: lower-case hex digits in groups of 8, 4, 4, 4 and 12. The version and
// variant digits are not examined.
bool isLowerUuid(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return re.match(id).hasMatch();
}

// The memo belongs to the process and not to an object, so it is dropped both before and after
// each test; otherwise an id from one test would answer in the next.
struct InstallMetricsTest : ::testing::Test {
    std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>();
    testsupport::TempTree tree;
    // Built from tree, so it has to stay declared after it.
    QString folder = QString::fromStdString(tree.path("data/Vostrand"));

    void SetUp() override { TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting(); }
    void TearDown() override { TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting(); }
    // Builds a new object over the same store with each call, so whatever one call remembers from
    // another came through the memo, the store or the fallback file. An empty fallback means there
    // is no file to fall back on.
    TolvaneInstallMetrics metrics(QString fallback = {}) { return TolvaneInstallMetrics(storage, fallback); }
    std::string fallbackPath() const { return tree.path("data/Vostrand/" + TolvaneInstallMetrics::kFallbackFileName.toStdString()); }
};

} // namespace

TEST_F(InstallMetricsTest, NewIdIsALowerCaseUuidKeptInTheStoreAndMemoised)
{
    const QString id = metrics().installID();
    EXPECT_TRUE(isLowerUuid(id)) << id.toStdString();
    EXPECT_EQ(storage->getData(Keys::installID), id.toUtf8());
    EXPECT_EQ(metrics().installID(), id);

    // Changes the store behind the memo, so the two sources give different answers and the test
    // can see which one was used.
    storage->setData("changed elsewhere", Keys::installID);
    EXPECT_EQ(metrics().installID(), id) << "memoised for the process";
    TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
    EXPECT_EQ(metrics().installID(), "changed elsewhere") << "any stored non-empty text is taken as it is";
}

TEST_F(InstallMetricsTest, UnusableStoredIdsAreReplaced)
{
    // In turn: nothing, bytes that can't occur in UTF-8, a two-byte character cut off after its
    // first byte, and plain text one byte above the limit.
    const QByteArray cases[] = {QByteArray(), QByteArray("\xff\xfe", 2), QByteArray("ab\xc3", 3),
                                QByteArray(TolvaneInstallMetrics::kMaxInstallIDBytes + 1, 'a')};
    for (const QByteArray& stored : cases) {
        TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
        storage->setData(stored, Keys::installID);
        const QString id = metrics().installID();
        EXPECT_TRUE(isLowerUuid(id)) << stored.toHex().left(16).toStdString();
        EXPECT_EQ(storage->getData(Keys::installID), id.toUtf8());
    }
}

TEST_F(InstallMetricsTest, FirstOpenFlagIsWrittenOnce)
{
    auto m = metrics();
    EXPECT_TRUE(m.shouldFireFirstOpen());
    EXPECT_TRUE(m.markFirstOpenFired());
    EXPECT_EQ(storage->getData(Keys::firstOpenFired), QByteArray("1"));
    EXPECT_FALSE(m.shouldFireFirstOpen());
    const int writes = storage->writes;
    // True means that the flag is recorded, not that this call recorded it: the second call
    // succeeds without touching the store.
    EXPECT_TRUE(m.markFirstOpenFired());
    EXPECT_EQ(storage->writes, writes);
}

TEST_F(InstallMetricsTest, SeedOnlyFillsAnEmptyPlace)
{
    metrics().seedInstallID("dev_0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(metrics().installID(), "dev_0f8fad5b-d9cb-469f-a165-70867728950e");
    // This seed must be ignored, as an id is already there. The memo is dropped before the check,
    // so the answer shows what the store holds.
    metrics().seedInstallID("dev_other");
    TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
    EXPECT_EQ(metrics().installID(), "dev_0f8fad5b-d9cb-469f-a165-70867728950e");
}

// Refusing store: without a fallback the first open cannot be recorded; with one, both values live in a private
// file and a later run (memo gone) sees the same id and flag.
TEST_F(InstallMetricsTest, RefusingStoreFallsBackToAPrivateFile)
{
    storage->refuseWrites = true;
    {
        auto m = metrics();
        // With nowhere to record it, marking reports false and the first open stays due.
        EXPECT_FALSE(m.markFirstOpenFired());
        EXPECT_TRUE(m.shouldFireFirstOpen());
    }
    TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();

    auto m = metrics(folder);
    const QString id = m.installID();
    EXPECT_TRUE(isLowerUuid(id));
    EXPECT_TRUE(m.markFirstOpenFired());
    EXPECT_FALSE(m.shouldFireFirstOpen());

    struct stat st {};
    ASSERT_EQ(::stat(fallbackPath().c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions: the owner alone may read and
    // write the file, and below, enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
    // The store refuses reads as well, so the same id can have come only from the file.
    EXPECT_EQ(metrics(folder).installID(), id);
    EXPECT_FALSE(metrics(folder).shouldFireFirstOpen());

    // Once the store works again the file's id wins over a new one and moves back into the store.
    storage->refuseWrites = false;
    TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
    EXPECT_EQ(metrics(folder).installID(), id);
    EXPECT_EQ(storage->getData(Keys::installID), id.toUtf8());
    EXPECT_FALSE(metrics(folder).shouldFireFirstOpen());
}

// A read that fails is not an empty store: the id in it is neither replaced nor seeded over; this run uses the
// fallback file's id (or a new one kept there) and the stored id comes back once the store reads again.
TEST_F(InstallMetricsTest, AFailedReadNeverOverwritesTheStoredId)
{
    storage->setData("5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60", Keys::installID);
    // Taken after the setup write, so an equal count at the end proves that neither installID()
    // nor seedInstallID() even tried to write while reads failed.
    const int writes = storage->writes;
    storage->failReads = true;
    const QString thisRun = metrics(folder).installID();
    EXPECT_NE(thisRun, "5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60");
    TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
    metrics(folder).seedInstallID("dev_0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(storage->writes, writes);

    storage->failReads = false;
    TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
    EXPECT_EQ(metrics(folder).installID(), "5d1c0e0a-9b7f-4e43-8a11-2f6c3d4e5f60");
}

TEST_F(InstallMetricsTest, LinkedOrGarbageFallbackFilesAreNotTrusted)
{
    storage->refuseWrites = true;
    tree.file("elsewhere.json", R"({"install_id":"planted","first_open_fired":true})");
    // Puts a link where the fallback file belongs. Following it when reading would adopt the
    // planted id, and following it when writing would overwrite the target.
    tree.dir("data/Vostrand").symlink("data/Vostrand/" + TolvaneInstallMetrics::kFallbackFileName.toStdString(),
                                      tree.path("elsewhere.json"));
    const QString id = metrics(folder).installID();
    EXPECT_NE(id, "planted");
    EXPECT_TRUE(isLowerUuid(id));
    EXPECT_EQ(testsupport::readFile(tree.path("elsewhere.json")),
              R"({"install_id":"planted","first_open_fired":true})")
        << "the link's target is never written";
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file even if the
    // link were still there.
    ASSERT_EQ(::lstat(fallbackPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by a file of our own";

    // Empty, not JSON, JSON but not an object, an id of the wrong type, and an empty id. The store
    // still refuses, so each of them has to end in a new UUID.
    const char* garbage[] = {"", "not json", "[]", R"({"install_id":42})", R"({"install_id":""})"};
    for (const char* content : garbage) {
        TolvaneInstallMetrics::forgetMemoisedInstallIDForTesting();
        tree.file("data/Vostrand/" + TolvaneInstallMetrics::kFallbackFileName.toStdString(), content);
        EXPECT_TRUE(isLowerUuid(metrics(folder).installID())) << content;
    }
}
