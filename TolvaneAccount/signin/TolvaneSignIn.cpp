/*
 * Serves QML by forwarding to the style type and the sizing helpers. Only tintedIcon does work of
 * its own, turning a bundled SVG into a coloured data URL. No call depends on an earlier one.
 */
#include "TolvaneAccount/signin/TolvaneSignIn.h"

#include "TolvaneAccount/signin/SignInSpacers.h"
#include "TolvaneAccount/signin/SignInWindowSizing.h"

#include <QFile>
#include <QRegularExpression>

namespace tolvane {

TolvaneSignIn::TolvaneSignIn(QObject* parent)
    : QObject(parent)
{
}

QSizeF TolvaneSignIn::naturalWindowSize()
{
    return SignInWindowSizing::signInNaturalSize;
}

TolvaneProviderButtonStyle TolvaneSignIn::darkStyle(const QColor& accent) const
{
    return TolvaneProviderButtonStyle::dark(accent);
}

TolvaneProviderButtonStyle TolvaneSignIn::lightStyle(const QColor& accent) const
{
    return TolvaneProviderButtonStyle::light(accent);
}

double TolvaneSignIn::upperSpacer(double freeHeight) const
{
    return SignInSpacers::forFreeHeight(freeHeight).upper;
}

double TolvaneSignIn::lowerSpacer(double freeHeight) const
{
    return SignInSpacers::forFreeHeight(freeHeight).lower;
}

QUrl TolvaneSignIn::tintedIcon(const QString& name, const QColor& color) const
{
    // The pattern admits no slash or dot, so a name cannot lead outside the icons folder.
    static const QRegularExpression plainName(QStringLiteral("^[a-z0-9-]+$"));
    if (!plainName.match(name).hasMatch())
        return {};
    QFile file(QStringLiteral(":/qt/qml/TolvaneAccount/SignIn/icons/") + name + QStringLiteral(".svg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // HexRgb leaves out the alpha, so opacity travels separately through the currentOpacity
    // placeholder: alpha 0.6 is written as 0.600. An icon without that placeholder ignores the
    // colour's alpha.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    svg.replace("currentOpacity", QByteArray::number(color.alphaF(), 'f', 3));
    return QUrl(QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64()));
}

} // namespace tolvane
