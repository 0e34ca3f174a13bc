#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vostrand {

// Makes this app the user's handler of vostrand: links (a browser hands sign-in callbacks to it), as
// scripts/install-desktop-entry does, so that a direct start of the binary signs in like one from scripts/run: the
// entry vostrand.desktop in the user's applications folder, written atomically with Exec naming this binary by its
// absolute path (quoted where it holds characters that need it), then made the default with xdg-mime.
//
// It only takes the place of nothing or of something that cannot work: no handler registered, or one whose entry
// is gone or whose program no longer exists (a deleted build). A handler that names another existing program is
// left alone (the user or another install chose it) and reported. Blocking (it runs xdg-mime): call it off the
// GUI thread. Any thread.
class UrlHandlerRegistration {
public:
    enum class Outcome { registered, alreadyOurs, otherProgram, failed };

    struct Dependencies {
        QString executable;           // this binary, absolute
        QString applicationsFolder;   // $XDG_DATA_HOME/applications
        QStringList searchFolders;    // where desktop entries are looked up: the user's folder first, then the system's
        // Runs xdg-mime with these arguments; its standard output, or none when it could not run or failed.
        std::function<std::optional<QString>(const QStringList& arguments)> xdgMime;
    };

    static constexpr char scheme[] = "x-scheme-handler/vostrand";
    static constexpr char entryName[] = "vostrand.desktop";

    // This binary, the user's applications folder, the XDG data folders, the real xdg-mime.
    static Dependencies standard();

    explicit UrlHandlerRegistration(Dependencies dependencies);

    // Checks the registered handler and registers this app where it may; `detail` names the handler that was there.
    Outcome run(QString* detail = nullptr) const;

    // The entry that names `executable`, and the first argument of its Exec line.
    static QString entryFor(const QString& executable);
    static QString execArgument(const QString& program);
    // The program an Exec= value starts (its first argument, quotes and escapes undone); empty when none.
    static QString programOfExec(const QString& exec);

private:
    std::optional<QString> findEntry(const QString& desktopId) const;
    bool programExists(const QString& program) const;
    bool writeEntry() const;

    Dependencies m_deps;
};

} // namespace vostrand
