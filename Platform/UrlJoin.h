#pragma once

#include <QStringView>
#include <QUrl>

namespace platform {

// The one way a service path is put under a configured base URL: "http://h", "http://h/" and "http://h/v1" with
// "api/geo" give "http://h/api/geo", "http://h/api/geo" and "http://h/v1/api/geo". The base's query and fragment are
// dropped. An empty or invalid base gives an empty URL, which every client reads as "this service is off".
QUrl joinUrl(const QUrl& base, QStringView relativePath);

} // namespace platform
