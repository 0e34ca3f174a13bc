#pragma once

#include <array>
#include <string_view>

namespace vostrand {

// What kind of file a name is, by its extension; drives map colours, sidebar icons and kind labels.
enum class FileCategory { image, video, sound, document, code, archive, application, system, other };

inline constexpr std::array<FileCategory, 9> kAllFileCategories = {
    FileCategory::image,    FileCategory::video,       FileCategory::sound,  FileCategory::document, FileCategory::code,
    FileCategory::archive,  FileCategory::application, FileCategory::system, FileCategory::other};

std::string_view rawValue(FileCategory category);

// Exact, case-sensitive lookup: callers lower-case first, so "JPG" is `other`.
FileCategory fileCategoryFromExtension(std::string_view extension);

// The text after the last "." of a name, empty when there is none (".gitignore" has the extension "gitignore").
std::string_view pathExtension(std::string_view name);

// The category of a node's name: its extension, ASCII lower-cased, looked up as above.
FileCategory fileCategoryForName(std::string_view name);

} // namespace vostrand
