#pragma once

#include <QByteArray>
#include <QString>

// A folder path as the user reads it: the home folder and everything under it begin with "~".
namespace vostrand::HomePath {

// "~" for the home folder itself, "~/rest" for a path under it, any other path unchanged. Only whole components
// match: with the home folder /home/me, /home/mel stays as it is. A trailing "/" on either side is ignored.
// The result is for display: invalid UTF-8 in the path is decoded lossily.
QString abbreviate(const QByteArray& path, const QByteArray& home);
// As above, against the current user's home folder.
QString abbreviate(const QByteArray& path);

} // namespace vostrand::HomePath
