#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

class QScreen;

// The size of the window that shows the sign-in screen, from the screen it opens on.
namespace tolvane::SignInWindowSizing {

enum class WindowStep { signIn };

// "signIn" exactly (case-sensitive) gives signIn; every other string gives none.
std::optional<WindowStep> windowStepFromRawValue(const QString& raw);
QString rawValue(WindowStep step);

// The size the sign-in screen is laid out for, and the ceiling of every result.
inline constexpr QSizeF signInNaturalSize {520, 640};

// 92 % of the work area on each axis, capped by the natural size; a work area with a side that is zero, negative or
// not a number gives the natural size.
QSizeF preferredWindowSize(QSizeF workArea, WindowStep step);
// The same for the screen's available geometry (what panels and docks leave free); no screen gives the natural size.
QSizeF preferredWindowSize(const QScreen* screen, WindowStep step);

} // namespace tolvane::SignInWindowSizing
