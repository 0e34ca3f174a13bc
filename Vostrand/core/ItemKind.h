#pragma once

#include "Vostrand/filetree/FileCategory.h"

#include <QString>

// What kind of item a file is, in words: the list's Kind column and Preview say the same.
namespace vostrand::ItemKind {

// "System file" for the system category, else the category's name capitalised ("Image", "Other").
QString label(FileCategory category);

} // namespace vostrand::ItemKind
