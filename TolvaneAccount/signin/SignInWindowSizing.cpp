/*
 * Works out a window size from a screen's free area; the step is passed along but does not change
 * the result.
 */
#include "TolvaneAccount/signin/SignInWindowSizing.h"

#include <QScreen>

#include <algorithm>

namespace tolvane::SignInWindowSizing {

std::optional<WindowStep> windowStepFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("signIn"))
        return WindowStep::signIn;
    return std::nullopt;
}

QString rawValue(WindowStep)
{
    return QStringLiteral("signIn");
}

QSizeF preferredWindowSize(QSizeF workArea, WindowStep)
{
    const double width = workArea.width();
    const double height = workArea.height();
    // Written so that NaN fails the test too.
    if (!(width > 0) || !(height > 0))
        return signInNaturalSize;
    // Each axis is capped on its own, so the proportions can change: a work area of 1000 by 600
    // gives 520 by 552, the width from the cap and the height from the 92 %.
    return {std::min(width * 0.92, signInNaturalSize.width()), std::min(height * 0.92, signInNaturalSize.height())};
}

QSizeF preferredWindowSize(const QScreen* screen, WindowStep step)
{
    if (!screen)
        return signInNaturalSize;
    return preferredWindowSize(QSizeF(screen->availableGeometry().size()), step);
}

} // namespace tolvane::SignInWindowSizing
