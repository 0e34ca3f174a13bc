#pragma once

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace vostrand {

namespace reviewlaunch_meta {
Q_NAMESPACE
QML_NAMED_ELEMENT(ReviewLaunchMode)

// The one screen a launch asks to open at start, from a command-line switch.
enum class ReviewLaunchMode { None, Onboarding, Permissions, Settings };
Q_ENUM_NS(ReviewLaunchMode)
} // namespace reviewlaunch_meta

using reviewlaunch_meta::ReviewLaunchMode;

namespace ReviewLaunchModes {

// Whole-argument, case-sensitive matches: "--show-permissions" wins over "--show-settings", which wins over
// "--show-onboarding"; anything else (also "--show-settings=1") is None.
ReviewLaunchMode fromArguments(const QStringList& arguments);
ReviewLaunchMode fromArguments(int argc, const char* const* argv);
// The process's own arguments (from /proc/self/cmdline, so it works before any application object exists).
ReviewLaunchMode current();

// Whether the main window opens with the onboarding sheet up. Without an account (no identity service in this
// build) nobody could finish it, so it never shows.
inline bool initialShowOnboarding(ReviewLaunchMode mode, bool hasCompletedOnboarding, bool accountEnabled = true)
{
    return accountEnabled && (mode == ReviewLaunchMode::Onboarding || !hasCompletedOnboarding);
}

} // namespace ReviewLaunchModes

} // namespace vostrand
