/*
 * Opens the service's SQLite file and runs the other classes' statements on it. open() goes from
 * the outside in: the folder, the file, the journal mode, then the schema, and returns a message
 * at the first thing that does not fit. Only after it succeeds are run() and scalar() of use, and
 * callers group statements themselves with begin() and commit(). Everything goes through the one
 * connection in m_db.
 */
#include "ReferenceService/IdentityStore.h"

#include "Platform/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace identity {

namespace {

// createSchema() runs these in order, so the indexes come after the tables they name. The list is
// used for empty databases only: an edit here does not reach a store that already has tables. A
// new table can instead be added in open() with IF NOT EXISTS, while a changed one needs a new
// kSchemaVersion, which makes open() refuse older files.
const char* const kSchema[] = {
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE accounts (id TEXT PRIMARY KEY, email TEXT NOT NULL, created_at INTEGER NOT NULL,"
    " apple_linked INTEGER NOT NULL DEFAULT 0)",
    // Pending sign-in pages: the request id is single-use and stored as its hash.
    "CREATE TABLE authorize_requests (id_hash BLOB PRIMARY KEY, state TEXT NOT NULL, code_challenge TEXT NOT NULL,"
    " redirect_uri TEXT NOT NULL, app_slug TEXT NOT NULL, provider TEXT, expires_at INTEGER NOT NULL)",
    // Authorization codes (browser and Apple), by hash; a used code is kept so that its replay can be recognised.
    "CREATE TABLE codes (hash BLOB PRIMARY KEY, kind TEXT NOT NULL, account_id TEXT NOT NULL, code_challenge TEXT,"
    " redirect_uri TEXT, app_slug TEXT, expires_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0)",
    // Everything issued from one code is one family: a replay revokes the family.
    "CREATE TABLE families (id INTEGER PRIMARY KEY, code_hash BLOB NOT NULL, account_id TEXT NOT NULL, jkt TEXT,"
    " app_slug TEXT NOT NULL, install_id TEXT, revoked INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL)",
    "CREATE TABLE sessions (tas_hash BLOB PRIMARY KEY, family_id INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
    " revoked INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE refresh_tokens (hash BLOB PRIMARY KEY, family_id INTEGER NOT NULL, expires_at INTEGER NOT NULL,"
    " spent INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE app_data_tokens (hash BLOB PRIMARY KEY, family_id INTEGER NOT NULL, expires_at INTEGER NOT NULL)",
    "CREATE TABLE consents (id INTEGER PRIMARY KEY, account_id TEXT NOT NULL, kind TEXT NOT NULL,"
    " version TEXT NOT NULL, surface TEXT NOT NULL, verbatim_text TEXT NOT NULL, received_at INTEGER NOT NULL)",
    "CREATE TABLE contact_captures (id INTEGER PRIMARY KEY, email TEXT NOT NULL, list_slug TEXT NOT NULL,"
    " app_slug TEXT NOT NULL, source_type TEXT NOT NULL, consent_method TEXT NOT NULL, consent_text TEXT NOT NULL,"
    " consent_version TEXT NOT NULL, account_id TEXT, received_at INTEGER NOT NULL)",
    "CREATE TABLE app_events (id INTEGER PRIMARY KEY, event TEXT NOT NULL, account_id TEXT, body TEXT NOT NULL,"
    " received_at INTEGER NOT NULL)",
    "CREATE TABLE analytics_events (uuid TEXT PRIMARY KEY, event TEXT NOT NULL, distinct_id TEXT NOT NULL,"
    " timestamp TEXT NOT NULL, properties TEXT NOT NULL, received_at INTEGER NOT NULL)",
    "CREATE TABLE error_events (client_event_id TEXT PRIMARY KEY, batch_id TEXT NOT NULL, body TEXT NOT NULL,"
    " received_at INTEGER NOT NULL)",
    "CREATE TABLE diagnostic_reports (short_code TEXT PRIMARY KEY, account_id TEXT NOT NULL, metadata TEXT NOT NULL,"
    " report TEXT NOT NULL, received_at INTEGER NOT NULL)",
    "CREATE INDEX sessions_family ON sessions (family_id)",
    "CREATE INDEX refresh_family ON refresh_tokens (family_id)",
};

// The file is created 0600 before SQLite opens it, so it never exists with wider permissions.
bool createPrivateFile(const QString& path)
{
    // O_EXCL fails if anything has the name already, even a dangling link, and the umask can only
    // narrow 0600. The file stays empty, which SQLite accepts as a database without tables.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The data folder is made 0700. One that exists is used only when it is already closed to others: it may be any
// folder the user named (the home folder, say), whose mode is not ours to change.
std::optional<QString> privateFolder(const QString& folder)
{
    // The result is the message to show, so an empty optional means the folder may be used.
    // lstat() looks at a symbolic link itself and not at its target, so a link fails the folder
    // test below.
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        // Only a missing folder is created. Other errors, such as a parent that may not be
        // searched, are refused without trying.
        if (errno != ENOENT || !platform::createFolders(path.toStdString(), 0700))
            return QStringLiteral("Cannot create the data folder %1").arg(folder);
        // Read again so that a folder just created passes through the same tests as one that was
        // there.
        if (::lstat(path.constData(), &info) != 0)
            return QStringLiteral("Cannot create the data folder %1").arg(folder);
    }
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("The data folder %1 is not a folder; not touching it").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("The data folder %1 belongs to another user; not touching it").arg(folder);
    // Any group or other bit is enough to refuse: 0750 & 077 is 050, and the message shows "0750";
    // 0700 & 077 is 0 and passes.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("The data folder %1 is open to other users (mode %2); give a folder only you can "
                              "read, or a new one")
            .arg(folder)
            .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

} // namespace

// Qt keeps connections by name for the whole process, and adding a name again replaces the earlier
// connection. The random part lets several stores live side by side.
IdentityStore::IdentityStore()
    : m_connection(QStringLiteral("vostrand-identity-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

IdentityStore::~IdentityStore()
{
    // The order matters: Qt wants no QSqlDatabase object on a connection when it is removed, so
    // m_db is closed and emptied first. Queries returned by run() must be gone by then too. If
    // open() never got as far as adding the connection, there is nothing to remove.
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

std::optional<QString> IdentityStore::open(const QString& folder)
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return QStringLiteral("Qt's SQLite driver is missing (install libqt6sql6-sqlite): driver not loaded");
    if (auto error = privateFolder(folder))
        return error;

    m_path = QDir(folder).filePath(QStringLiteral("identity.sqlite"));
    const QFileInfo info(m_path);
    const bool fresh = !info.exists();
    // exists() follows links, so a dangling one counts as missing; the separate link test catches
    // it before a file is created.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return QStringLiteral("%1 is not a regular file; not touching it").arg(m_path);
    if (fresh && !createPrivateFile(m_path))
        return QStringLiteral("Cannot create %1").arg(m_path);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(m_path);
    if (!m_db.open())
        return QStringLiteral("Cannot open %1: %2").arg(m_path, m_db.lastError().text());

    // Closes the database but leaves the connection name to the destructor. The message is built
    // before the call, so it can still quote the last error.
    const auto fail = [this](const QString& message) {
        m_db.close();
        return std::optional<QString>(message);
    };
    // SQLite reads the file only when first queried, so a file that is no database shows up here
    // and not in open(). The count, taken before anything is created, also tells an empty database
    // from one in use.
    const QVariant tables = scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!tables.isValid())
        return fail(QStringLiteral("%1 is not a database this service can read").arg(m_path));
    const QVariant mode = scalar(QStringLiteral("PRAGMA journal_mode=WAL"));
    if (mode.toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("%1 cannot use write-ahead logging (journal mode %2)")
                        .arg(m_path, mode.toString()));
    // This and the busy timeout belong to the connection, not the file, and are set at every open.
    // With WAL, NORMAL may lose the latest commits in a power cut but does not damage the
    // database.
    run(QStringLiteral("PRAGMA synchronous=NORMAL"));
    run(QStringLiteral("PRAGMA busy_timeout=2000"));

    // The test is on the tables and not on whether the file is new, so an empty file left by a
    // start that failed earlier gets its schema now.
    if (tables.toInt() == 0) {
        if (auto error = createSchema())
            return fail(*error);
    } else {
        // A database without a meta table or without this row gives an invalid value and is
        // reported as version "none". The stored value is text, so the comparison is made on text.
        const QVariant version = scalar(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'"));
        if (!version.isValid() || version.toString() != QString::number(kSchemaVersion))
            return fail(QStringLiteral("%1 holds an unknown schema (version %2; this service knows %3); "
                                       "move it aside to start afresh")
                            .arg(m_path, version.isValid() ? version.toString() : QStringLiteral("none"))
                            .arg(kSchemaVersion));
    }
    // Added after the first schema: made where missing, so existing stores keep their version.
    bool ok = true;
    // Both statements share one flag: run() only ever lowers it, so a failure of the first is
    // still seen after the second.
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS dpop_jti (jti_hash BLOB PRIMARY KEY, expires_at INTEGER NOT NULL)"),
        {}, &ok);
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS dpop_jti_expiry ON dpop_jti (expires_at)"), {}, &ok);
    if (!ok)
        return fail(QStringLiteral("Cannot create the tables of %1: %2").arg(m_path, m_db.lastError().text()));
    ::chmod(QFile::encodeName(m_path).constData(), 0600);
    return std::nullopt;
}

std::optional<QString> IdentityStore::createSchema()
{
    // One transaction covers the tables and the version row. SQLite undoes CREATE TABLE on
    // rollback, so a failure leaves an empty database that the next start can fill.
    if (!begin())
        return QStringLiteral("Cannot write %1").arg(m_path);
    bool ok = true;
    for (const char* statement : kSchema) {
        run(QString::fromLatin1(statement), {}, &ok);
        if (!ok)
            break;
    }
    if (ok)
        run(QStringLiteral("INSERT INTO meta (key, value) VALUES ('schema_version', ?)"), {kSchemaVersion}, &ok);
    if (!ok || !commit()) {
        // Read before rollback(), which may replace the last error.
        const QString error = m_db.lastError().text();
        rollback();
        return QStringLiteral("Cannot create the tables of %1: %2").arg(m_path, error);
    }
    return std::nullopt;
}

// Fails while a transaction is already open, since SQLite does not nest them.
bool IdentityStore::begin() { return m_db.transaction(); }

bool IdentityStore::commit() { return m_db.commit(); }

void IdentityStore::rollback() { m_db.rollback(); }

// The bindings fill the question marks in list order. A statement that cannot be prepared is not
// executed. Without `ok`, a failure shows only in the returned query, and the caller goes on.
QSqlQuery IdentityStore::run(const QString& sql, const QVariantList& bindings, bool* ok)
{
    QSqlQuery query(m_db);
    bool success = query.prepare(sql);
    if (success) {
        for (const QVariant& value : bindings)
            query.addBindValue(value);
        success = query.exec();
    }
    // The flag is combined with its old value, so it must start as true, and one flag can then
    // cover a series of statements.
    if (ok)
        *ok = *ok && success;
    // The query stands before its first row; callers step with next().
    return query;
}

// A failed statement and an empty result look the same to the caller.
QVariant IdentityStore::scalar(const QString& sql, const QVariantList& bindings)
{
    bool ok = true;
    QSqlQuery query = run(sql, bindings, &ok);
    if (!ok || !query.next())
        return {};
    return query.value(0);
}

} // namespace identity
