/*
 * Splits a path at its slashes, keeps the surviving components on a stack and joins them again. A
 * relative path is first appended to the current folder, so both functions share one set of rules.
 */
#include "Platform/PathNames.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace platform {

std::string lexicallyNormalPath(std::string_view path)
{
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..") {
            // A ".." that was kept is not cancelled by the next one: "../../a" stays as it is,
            // while "a/../../b" becomes "../b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string_view part : parts) {
        if (absolute || !out.empty())
            out.push_back('/');
        out.append(part);
    }
    if (out.empty())
        return absolute ? "/" : (path.empty() ? "" : ".");
    return out;
}

std::string absoluteLexicalPath(std::string_view path)
{
    if (!path.empty() && path.front() == '/')
        return lexicallyNormalPath(path);
    std::string cwd(4096, '\0');
    // ERANGE means the folder's name did not fit, so the buffer doubles and the call is repeated.
    while (!::getcwd(cwd.data(), cwd.size()) && errno == ERANGE)
        cwd.resize(cwd.size() * 2);
    // Cuts the buffer's unused zero bytes, which would otherwise end up in the middle of the path.
    cwd.resize(std::strlen(cwd.c_str()));
    cwd.push_back('/');
    cwd.append(path);
    return lexicallyNormalPath(cwd);
}

} // namespace platform
