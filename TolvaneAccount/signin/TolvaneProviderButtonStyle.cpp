/*
 * Works out the sign-in palette from the light or dark kind alone; the accent plays no part in the
 * methods here. Some colours build on others: secondary text is primary text made fainter, and the
 * offline outline is secondary text made fainter again, so a change to primaryText moves all
 * three.
 */
#include "TolvaneAccount/signin/TolvaneProviderButtonStyle.h"

namespace tolvane {

namespace {

QColor rgb(float red, float green, float blue, float alpha = 1.0f)
{
    return QColor::fromRgbF(red, green, blue, alpha);
}

QColor withOpacity(QColor color, float opacity)
{
    // Scales the alpha the colour already has instead of replacing it, so nested calls multiply.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace

QColor TolvaneProviderButtonStyle::primaryText() const
{
    return isDark() ? rgb(1, 1, 1) : rgb(0.10f, 0.10f, 0.12f);
}

QColor TolvaneProviderButtonStyle::title() const
{
    return isDark() ? rgb(0.96f, 0.95f, 1.00f) : rgb(0.10f, 0.10f, 0.12f);
}

QColor TolvaneProviderButtonStyle::secondaryText() const
{
    return withOpacity(primaryText(), 0.6f);
}

QColor TolvaneProviderButtonStyle::errorText() const
{
    return isDark() ? rgb(1.00f, 0.45f, 0.42f) : rgb(0.75f, 0.18f, 0.16f);
}

QColor TolvaneProviderButtonStyle::textOnAccent() const
{
    // Chosen by the kind, not by the accent's brightness, so the host's accent has to contrast
    // with white when dark and near-black when light.
    return isDark() ? rgb(1, 1, 1) : rgb(0.12f, 0.10f, 0.08f);
}

QColor TolvaneProviderButtonStyle::offlineOutline() const
{
    // secondaryText already has alpha 0.6, so the outline ends up at about 0.6 * 0.35 = 0.21.
    return withOpacity(secondaryText(), 0.35f);
}

QColor TolvaneProviderButtonStyle::appleFill() const
{
    return isDark() ? rgb(1, 1, 1) : rgb(0, 0, 0);
}

QColor TolvaneProviderButtonStyle::appleContent() const
{
    return isDark() ? rgb(0, 0, 0) : rgb(1, 1, 1);
}

QColor TolvaneProviderButtonStyle::googleFill() const
{
    return isDark() ? rgb(0.075f, 0.075f, 0.08f) : rgb(1, 1, 1);
}

QColor TolvaneProviderButtonStyle::googleOutline() const
{
    return isDark() ? rgb(0.235f, 0.251f, 0.263f) : rgb(0.86f, 0.87f, 0.88f);
}

QColor TolvaneProviderButtonStyle::googleContent() const
{
    return isDark() ? rgb(0.89f, 0.89f, 0.89f) : rgb(0.12f, 0.12f, 0.13f);
}

QColor TolvaneProviderButtonStyle::cancelText() const
{
    return withOpacity(isDark() ? rgb(1, 1, 1) : rgb(0.12f, 0.12f, 0.13f), 0.65f);
}

} // namespace tolvane
