#pragma once

#include <QString>

// The application's version and build number, both fixed by the build (CMake's project version and the
// VOSTRAND_BUILD_NUMBER cache variable). Everything that reports a version reads it here.
namespace vostrand::Constants {

QString version();
QString build();

} // namespace vostrand::Constants
