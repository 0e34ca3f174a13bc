#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

// The durable reference to the last scanned folder: the path's bytes, base64 text in the store. Resolving checks
// that the path still exists and is a folder. A bookmark whose path is not in its clean form (doubled or trailing
// slashes, "." components) resolves to the clean path and reports itself stale, so the caller stores it afresh.
namespace vostrand::LastScanBookmark {

// Nothing for a URL that is not a local file URL with an absolute path.
std::optional<QString> make(const QUrl& url);

struct Resolution {
    QUrl url;
    bool stale = false;
};
// Nothing when the data is not a bookmark or its folder is gone.
std::optional<Resolution> resolve(const QVariant& data);

} // namespace vostrand::LastScanBookmark
