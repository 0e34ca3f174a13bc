#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// File names on Linux are bytes, not text: these keep a path's exact bytes inside a file URL and back.
namespace vostrand::LocalPath {

// A file URL holding exactly these path bytes (invalid UTF-8 survives as percent-encoding).
QUrl urlFromBytes(const QByteArray& path);
// The path bytes of a local file URL; empty for any other URL.
QByteArray bytesFromUrl(const QUrl& url);
// The last component of a path, decoded for display only; "/" for the root.
QString displayName(const QByteArray& path);

} // namespace vostrand::LocalPath
