#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

// Enumerations stored as text: each specialises RawValues<E> with its raw values in case order, and gets the
// text conversions below. Making a case from text accepts only an exact, case-sensitive raw value.
template <class E>
struct RawValues;

template <class E>
constexpr std::size_t caseCount()
{
    return RawValues<E>::names.size();
}

template <class E>
constexpr std::array<E, caseCount<E>()> allCases()
{
    std::array<E, caseCount<E>()> cases {};
    for (std::size_t i = 0; i < cases.size(); ++i)
        cases[i] = static_cast<E>(i);
    return cases;
}

template <class E>
QString rawValue(E value)
{
    const std::string_view name = RawValues<E>::names.at(static_cast<std::size_t>(value));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

template <class E>
std::optional<E> fromRawValue(QStringView text)
{
    const auto& names = RawValues<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (text == QLatin1String(names[i].data(), static_cast<qsizetype>(names[i].size())))
            return static_cast<E>(i);
    }
    return std::nullopt;
}

} // namespace platform
