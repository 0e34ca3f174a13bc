/*
 * Builds a category's label from its raw value, lowercased and then given a capital first letter,
 * with fixed wording for the system category.
 */
#include "Vostrand/core/ItemKind.h"

namespace vostrand::ItemKind {

QString label(FileCategory category)
{
    if (category == FileCategory::system)
        return QStringLiteral("System file");
    const std::string_view raw = rawValue(category);
    QString text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toLower();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace vostrand::ItemKind
