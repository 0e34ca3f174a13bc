/*
 * Gives the version and build number as text, preferring what the build passes as macros over the
 * constants here.
 */
#include "Vostrand/settings/Constants.h"

namespace vostrand::Constants {

namespace {

// Fallbacks for a build that passes no value.
constexpr char fallbackVersion[] = "1.6.0";
constexpr char fallbackBuild[] = "37";

#ifdef VOSTRAND_VERSION
constexpr char builtVersion[] = VOSTRAND_VERSION;
#else
constexpr char builtVersion[] = "";
#endif
#ifdef VOSTRAND_BUILD_NUMBER
constexpr char builtBuild[] = VOSTRAND_BUILD_NUMBER;
#else
constexpr char builtBuild[] = "";
#endif

// `value` must not be null, since its first character is read. A macro defined as empty text
// counts as not given.
QString textOr(const char* value, const char* fallback)
{
    return QString::fromUtf8(*value ? value : fallback);
}

} // namespace

QString version()
{
    return textOr(builtVersion, fallbackVersion);
}

QString build()
{
    return textOr(builtBuild, fallbackBuild);
}

} // namespace vostrand::Constants
