#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <optional>

namespace identity {

// The service's state in one SQLite file, `identity.sqlite` in the data folder (folder 0700, files 0600), written
// in WAL mode. A file this service cannot read, or one with another schema, stops start-up with a message: it is
// never recreated, so nothing a user had is lost by a version mix-up. Used from one thread.
class IdentityStore {
public:
    IdentityStore();
    ~IdentityStore();
    IdentityStore(const IdentityStore&) = delete;
    IdentityStore& operator=(const IdentityStore&) = delete;

    // Opens or creates the store in `folder`; on failure returns the message to show and leaves the store closed.
    std::optional<QString> open(const QString& folder);
    bool isOpen() const { return m_db.isOpen(); }
    QString filePath() const { return m_path; }

    bool begin();
    bool commit();
    void rollback();

    // Runs one statement with positional bindings; `ok` (when given) reports success.
    QSqlQuery run(const QString& sql, const QVariantList& bindings = {}, bool* ok = nullptr);
    // First column of the first row, or an invalid value.
    QVariant scalar(const QString& sql, const QVariantList& bindings = {});

    static constexpr int kSchemaVersion = 1;

private:
    std::optional<QString> createSchema();

    QString m_connection;
    QString m_path;
    QSqlDatabase m_db;
};

} // namespace identity
