#pragma once

#include <string>
#include <string_view>

namespace platform {

// Path names worked on as text (bytes): symbolic links are never followed, nothing is asked of the file system.

// Repeated and trailing "/" removed (except the root "/"), "." components dropped, ".." taking away the component
// before it; ".." above the root of an absolute path is dropped, at the start of a relative one kept. An empty path
// stays empty, a relative one that cancels out gives ".".
std::string lexicallyNormalPath(std::string_view path);

// The same, made absolute first against the current folder when relative.
std::string absoluteLexicalPath(std::string_view path);

} // namespace platform
