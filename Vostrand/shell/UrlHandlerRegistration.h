#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vostrand {

// Makes this app the user's handler of vostrand: links (a browser hands sign-in callbacks to it), as
// scripts/install-desktop-entry does, so that a direct start of the binary signs in like one from scripts/run: the
// entry vostrand.desktop in the user's applications folder, with Exec naming this binary by its absolute path
// (quoted where it holds characters that need it), then made the default with xdg-mime.
//
// It only takes the place of nothing or of something that cannot work: no handler registered, or one whose entry
// is gone or whose program no longer exists (a deleted build). A handler that names another existing program is
// left alone (the user or another install chose it) and reported.
//
// The entry file itself is written only where nothing is, or where an entry this app wrote is: one carrying the
// template's first line (a comment that tells the user to delete it to keep their changes), or one exactly as an
// earlier version wrote it (the template without that line, with any one program and "%u" on its Exec line). A
// user's own file, a symbolic link (even to an entry of ours) and a folder at that path are left alone and reported.
// The entry goes into a temporary file in the same folder that is then renamed into place, so the path is never
// opened for writing and a link there is never followed; where nothing was, the rename never replaces what appeared
// meanwhile.
//
// Blocking (it runs xdg-mime): call it off the GUI thread. Any thread.
class UrlHandlerRegistration {
public:
    // leftAlone: the handler needs our entry, but the file at its path is not ours; `detail` says what it is.
    enum class Outcome { registered, alreadyOurs, otherProgram, leftAlone, failed };

    struct Dependencies {
        QString executable;           // this binary, absolute
        QString applicationsFolder;   // $XDG_DATA_HOME/applications
        QStringList searchFolders;    // where desktop entries are looked up: the user's folder first, then the system's
        // Runs xdg-mime with these arguments; its standard output, or none when it could not run or failed.
        std::function<std::optional<QString>(const QStringList& arguments)> xdgMime;
    };

    static constexpr char scheme[] = "x-scheme-handler/vostrand";
    static constexpr char entryName[] = "vostrand.desktop";
    // A bigger file at the entry's path is not one of ours.
    static constexpr qsizetype maxEntryBytes = 64 * 1024;

    // This binary, the user's applications folder, the XDG data folders, the real xdg-mime.
    static Dependencies standard();

    explicit UrlHandlerRegistration(Dependencies dependencies);

    // Checks the registered handler and registers this app where it may; `detail` names the handler that was there,
    // or, when left alone, the file that was in the way.
    Outcome run(QString* detail = nullptr) const;

    // The entry that names `executable`, and the first argument of its Exec line.
    static QString entryFor(const QString& executable);
    static QString execArgument(const QString& program);
    // The program an Exec= value starts (its first argument, quotes and escapes undone); empty when none.
    static QString programOfExec(const QString& exec);
    // Whether a file's content is an entry this app wrote, by this version or an earlier one.
    static bool isOwnEntry(const QByteArray& content);
    // The comment line that marks our entries.
    static QString marker();

private:
    enum class Write { written, unchanged, leftAlone, failed };

    std::optional<QString> findEntry(const QString& desktopId) const;
    bool programExists(const QString& program) const;
    Write writeEntry(QString* why) const;

    Dependencies m_deps;
};

} // namespace vostrand
