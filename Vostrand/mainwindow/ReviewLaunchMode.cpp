/*
 * Reduces the command line to the one screen a launch asks for: the argc/argv overload and the
 * /proc reader both drop the program name and pass the rest to the list overload, which alone
 * decides.
 */
#include "Vostrand/mainwindow/ReviewLaunchMode.h"

#include <QFile>

namespace vostrand::ReviewLaunchModes {

ReviewLaunchMode fromArguments(const QStringList& arguments)
{
    // The order of these tests is the precedence, so "--show-settings --show-permissions" still
    // gives Permissions.
    if (arguments.contains(QStringLiteral("--show-permissions")))
        return ReviewLaunchMode::Permissions;
    if (arguments.contains(QStringLiteral("--show-settings")))
        return ReviewLaunchMode::Settings;
    if (arguments.contains(QStringLiteral("--show-onboarding")))
        return ReviewLaunchMode::Onboarding;
    return ReviewLaunchMode::None;
}

ReviewLaunchMode fromArguments(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return fromArguments(arguments);
}

ReviewLaunchMode current()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return ReviewLaunchMode::None;
    const QList<QByteArray> parts = file.readAll().split('\0');
    QStringList arguments;
    // The kernel ends each argument with a NUL, so the split leaves an empty last part, which
    // matches no switch.
    for (qsizetype i = 1; i < parts.size(); ++i)
        arguments.append(QString::fromLocal8Bit(parts[i]));
    return fromArguments(arguments);
}

} // namespace vostrand::ReviewLaunchModes
