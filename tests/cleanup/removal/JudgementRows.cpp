/*
 * Builds on disk the cases in which a harmless looking path leads to a mount or to the home
 * folder, and counts files so that a test can prove nothing was lost. Each case gets a numbered
 * folder with its files, links and mounts, and then a row holding the path to ask for, the home
 * folder, the expected sentence and the folders to watch. The first step that fails ends the build
 * with no rows; what was already made stays for the caller's namespace and temporary tree to drop.
 */
#include "JudgementRows.h"

#include "ChildProcess.h"

#include "Vostrand/cleanup/removal/RemovalGuard.h"

#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace removaltest {

namespace {

using vostrand::RemovalGuard;

bool makeFolders(const std::string& path)
{
    // Makes the folders from the top down. For "/a/b" the first slash after the root gives "/a";
    // then no slash is left, the prefix is the whole path, and the loop ends after making "/a/b".
    // Folders that exist already are fine.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string prefix = path.substr(0, at);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

bool makeFile(const std::string& path, const std::string& content)
{
    if (!makeFolders(path.substr(0, path.find_last_of('/'))))
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // The descriptor is closed even after a short write, and an error that shows up at close
    // counts as a failure too.
    return ::close(fd) == 0 && ok;
}

// A few files, a hidden one and a subfolder: what a volume or a home folder holds.
bool fill(const std::string& folder)
{
    return makeFile(folder + "/one.txt", "one") && makeFile(folder + "/sub/two.txt", "two")
        && makeFile(folder + "/.hidden", "h");
}

bool link(const std::string& target, const std::string& at)
{
    return ::symlink(target.c_str(), at.c_str()) == 0;
}

} // namespace

std::optional<std::vector<JudgementRow>> buildJudgementRows(const std::string& base)
{
    std::vector<JudgementRow> rows;
    const std::string noHome = base + "/no-home-here";
    // The number is the count of rows so far, so two cases get different folders as long as the
    // earlier one has pushed its row. An empty string stands for failure.
    const auto folder = [&](const std::string& name) {
        const std::string b = base + "/" + std::to_string(rows.size()) + "-" + name;
        return makeFolders(b) ? b : std::string();
    };

    // A tmpfs mounted on store/mnt, asked for as via/mnt with via -> store.
    if (const std::string b = folder("linked-mount"); b.empty() || !makeFolders(b + "/store/mnt")
        || !mountScratch(b + "/store/mnt") || !fill(b + "/store/mnt") || !link("store", b + "/via"))
        return std::nullopt;
    else
        rows.push_back({"a mount point reached through a linked ancestor", b + "/via/mnt", noHome,
                        RemovalGuard::kMountPoint, {{b + "/store/mnt", b + "/store/mnt"}}, {}});

    // A bind mount keeps the device number of its source, so comparing device numbers with the
    // parent folder would not reveal it. The watched folder is the source, where a removal through
    // the mount would really delete.
    if (const std::string b = folder("bind"); b.empty() || !fill(b + "/src") || !makeFolders(b + "/bind")
        || !bindMount(b + "/src", b + "/bind"))
        return std::nullopt;
    else
        rows.push_back({"a bind mount of the same file system", b + "/bind", noHome, RemovalGuard::kMountPoint,
                        {{b + "/src", b + "/src"}}, {}});

    if (const std::string b = folder("linked-bind"); b.empty() || !fill(b + "/src")
        || !makeFolders(b + "/holder/bind") || !bindMount(b + "/src", b + "/holder/bind")
        || !link("holder", b + "/via"))
        return std::nullopt;
    else
        rows.push_back({"a bind mount of the same file system reached through a linked ancestor", b + "/via/bind",
                        noHome, RemovalGuard::kMountPoint, {{b + "/src", b + "/src"}}, {}});

    // The home folder is var/home/ann; h -> var spells it h/home/ann.
    for (const char* which : {"home", "holder", "real-holder"}) {
        const std::string b = folder(std::string("home-") + which);
        if (b.empty() || !fill(b + "/var/home/ann") || !makeFile(b + "/var/home/other/x", "x")
            || !link("var", b + "/h"))
            return std::nullopt;
        // In all three rows the files to protect are the ones really below var/home/ann, whichever
        // spelling is asked for or given as the home folder.
        const std::string home = b + "/var/home/ann";
        const std::vector<std::pair<std::string, std::string>> watched {{home, home}};
        if (std::strcmp(which, "home") == 0)
            rows.push_back({"$HOME spelled through a link", b + "/h/home/ann", home, RemovalGuard::kHomeFolder,
                            watched, {}});
        else if (std::strcmp(which, "holder") == 0)
            rows.push_back({"a folder holding $HOME spelled through a link", b + "/h/home", home,
                            RemovalGuard::kHomeFolder, watched, {}});
        else
            rows.push_back({"the folder really holding a $HOME that is spelled through a link", b + "/var/home",
                            b + "/h/home/ann", RemovalGuard::kHomeFolder, watched, {}});
    }

    // anc/box is a plain folder; mp/box a mounted volume. Once judged, anc is renamed away and replaced by a link to
    // mp, so that the path anc/box now leads to the volume.
    if (const std::string b = folder("swapped-ancestor"); b.empty() || !fill(b + "/anc/box")
        || !makeFolders(b + "/mp/box") || !mountScratch(b + "/mp/box") || !fill(b + "/mp/box"))
        return std::nullopt;
    else
        rows.push_back({"an ancestor swapped for a link between judgement and removal", b + "/anc/box", noHome,
                        RemovalGuard::kMountPoint,
                        {{b + "/anc/box", b + "/anc.old/box"}, {b + "/mp/box", b + "/mp/box"}},
                        [b] { return ::rename((b + "/anc").c_str(), (b + "/anc.old").c_str()) == 0 && link("mp", b + "/anc"); }});
    return rows;
}

std::size_t countFiles(const std::string& folder)
{
    std::size_t count = 0;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that can't be opened counts as empty, so a caller comparing counts should also
    // check that the first one is not 0.
    if (!dir)
        return 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        // Folders add what they hold, not themselves: the files made by fill() count 3, for
        // one.txt, sub/two.txt and .hidden. Because of lstat, a link counts 1 and is not entered.
        count += S_ISDIR(st.st_mode) ? countFiles(path) : 1;
    }
    ::closedir(dir);
    return count;
}

} // namespace removaltest
