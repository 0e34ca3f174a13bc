#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vostrand {

// The settings file's values in memory, shared by every store in the process that opens the same path (the GUI
// thread's SettingsStore and the any-thread SettingsKeyValueStore), so a value set through one is read through the
// other at once. The file is a JSON object whose values keep their types.
//
// Memory is the truth while the process runs; the disk follows. Setting a value changes memory under one short lock
// and records the key as unwritten. write() takes the unwritten keys, lays them over the file as it is on disk now
// (keys another process wrote and we never set stay), writes a temporary file in the same folder (0600), syncs it
// and renames it over the file: a reader, in this process or another, sees the old file or the new one, never a
// mix. The lock is never held across disk work, so neither readers nor setters wait for a slow disk; writers queue
// on a lock of their own. writeLater() hands the write to this file's own thread. What is unwritten when the last
// owner lets go is written before the object goes.
//
// A file that cannot be parsed loads as empty and stays untouched until the first write replaces it. Folders made
// for the file are 0700; the folder holding it is made 0700 too.
//
// Threads: any. Failures are never reported (an unwritten key is tried again by the next write); never logs, since
// the logging path reads the consent through it.
class SettingsFile {
public:
    // The one shared copy of the file at `filePath` (made absolute), read from disk when no one has it open.
    static std::shared_ptr<SettingsFile> open(const QString& filePath);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    QString filePath() const { return m_filePath; }
    // False when the file existed but was not a JSON object.
    bool loadedCleanly() const { return m_loadedCleanly; }

    std::optional<QVariant> value(const QString& key) const;
    bool contains(const QString& key) const;
    QVariantMap values() const;
    void setValue(const QString& key, const QVariant& value);
    // False (and nothing to write) when the key was absent.
    bool remove(const QString& key);

    // Writes the unwritten keys now, on the calling thread, after any write already under way. True when nothing
    // was left unwritten.
    bool write();
    // The same on this file's own thread, soon.
    void writeLater();
    // Files written so far (temporary file renamed into place).
    std::uint64_t writeCount() const { return m_writes.load(); }

private:
    explicit SettingsFile(QString filePath);
    void load();
    void runWriter();

    const QString m_filePath;
    bool m_loadedCleanly = true;

    mutable std::mutex m_lock; // m_values, m_unwritten, m_writeRequested, m_stopping, m_writer
    QVariantMap m_values;
    // Keys set (a value) or removed (nothing) since they were last written.
    std::map<QString, std::optional<QVariant>> m_unwritten;
    bool m_writeRequested = false;
    bool m_stopping = false;
    std::condition_variable m_wake;
    std::thread m_writer;

    std::mutex m_diskLock; // one write at a time
    std::atomic<std::uint64_t> m_writes {0};
};

} // namespace vostrand
