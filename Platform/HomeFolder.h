#pragma once

#include <string>

namespace platform {

// The user's home folder: $HOME when it is an absolute path, else the password database's entry for the real user.
// Empty when neither gives one: callers then have nowhere private to write and must say so, never fall back to a
// shared folder such as /tmp.
std::string homeFolder();

// The home folder of the named user (password database); empty when there is no such user.
std::string homeFolderOf(const std::string& user);

// The real user's login name: the password database's entry, else $USER or $LOGNAME; empty when none gives one.
std::string loginName();

// "~" and "~/..." with the home folder, "~user" and "~user/..." with that user's; anything else (and a tilde whose
// user is unknown) unchanged.
std::string expandTilde(const std::string& path);

// The XDG base folders: the variable when it holds an absolute path, else its default below the home folder; empty
// when there is no home folder either.
enum class XdgFolder { config, data, state, cache };
std::string xdgFolder(XdgFolder which);

} // namespace platform
