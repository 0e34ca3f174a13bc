/*
 * Sorts file names into categories by the text after the last dot. fileCategoryForName() cuts the
 * extension with pathExtension(), lower-cases it and passes it to fileCategoryFromExtension(),
 * which searches a fixed table and falls back to other. rawValue() gives each category its text
 * form.
 */
#include "Vostrand/filetree/FileCategory.h"

#include <algorithm>
#include <string>

namespace vostrand {

namespace {

struct Entry {
    FileCategory category;
    std::initializer_list<std::string_view> extensions;
};

// The table is searched from the top and the first match wins, so an extension listed under two
// categories would get the upper one.
const Entry kTable[] = {
    {FileCategory::image,
     {"jpg", "jpeg", "png", "gif", "bmp", "tiff", "tif", "webp", "svg", "ico", "heic", "heif", "raw", "cr2", "nef"}},
    {FileCategory::video, {"mp4", "mov", "avi", "mkv", "wmv", "flv", "webm", "m4v", "mpg", "mpeg", "3gp"}},
    {FileCategory::sound, {"mp3", "wav", "aac", "flac", "ogg", "wma", "m4a", "aiff", "alac", "opus"}},
    {FileCategory::document,
     {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "csv", "pages", "numbers", "key"}},
    {FileCategory::code,
     {"swift", "js", "ts", "tsx", "jsx", "py", "rb", "go", "rs", "c", "cpp", "h", "m", "java", "kt", "html", "css",
      "scss", "json", "xml", "yaml", "yml", "toml", "sh", "zsh", "bash", "sql", "md", "lock", "gitignore", "Makefile",
      "Dockerfile"}},
    {FileCategory::archive,
     {"zip", "tar", "gz", "bz2", "xz", "7z", "rar", "dmg", "iso", "pkg", "deb", "rpm", "tgz"}},
    {FileCategory::application, {"app", "exe", "msi", "ipa", "apk", "dylib", "so", "dll", "framework"}},
    {FileCategory::system, {"plist", "log", "dat", "db", "sqlite", "cache", "tmp", "bak", "DS_Store"}},
};

} // namespace

std::string_view rawValue(FileCategory category)
{
    switch (category) {
    case FileCategory::image: return "image";
    case FileCategory::video: return "video";
    case FileCategory::sound: return "audio";
    case FileCategory::document: return "document";
    case FileCategory::code: return "code";
    case FileCategory::archive: return "archive";
    case FileCategory::application: return "application";
    case FileCategory::system: return "system";
    case FileCategory::other: return "other";
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new one has no text.
    return "other";
}

FileCategory fileCategoryFromExtension(std::string_view extension)
{
    for (const Entry& entry : kTable) {
        if (std::find(entry.extensions.begin(), entry.extensions.end(), extension) != entry.extensions.end())
            return entry.category;
    }
    return FileCategory::other;
}

std::string_view pathExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // The result points into the caller's characters and is valid only as long as they are.
    // "a.tar.gz" gives "gz", and "name." gives an empty view.
    return name.substr(dot + 1);
}

FileCategory fileCategoryForName(std::string_view name)
{
    const std::string_view ext = pathExtension(name);
    // The longest entry in the table has 10 characters, so the limit of 16 rules out no match and
    // spares copying long tails.
    if (ext.empty() || ext.size() > 16)
        return FileCategory::other;
    std::string lower(ext);
    // Only A to Z change, whatever the locale, so the bytes of other UTF-8 characters pass through
    // unaltered.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return fileCategoryFromExtension(lower);
}

} // namespace vostrand
