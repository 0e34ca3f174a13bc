#include "TolvaneAccount/session/TolvaneAccountID.h"

#include "TolvaneAccount/session/JsonDecodeError.h"

#include <QRegularExpression>

namespace tolvane {

bool TolvaneAccountID::isWellFormed() const
{
    // Anchored as \A...\z: "$" alone would also match before a final line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("ta_[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    return pattern.match(raw).hasMatch();
}

TolvaneAccountID TolvaneAccountID::fromJson(const QJsonValue& value)
{
    if (!value.isString())
        throw JsonDecodeError(QStringLiteral("account id is not a string"));
    return {value.toString()};
}

} // namespace tolvane
