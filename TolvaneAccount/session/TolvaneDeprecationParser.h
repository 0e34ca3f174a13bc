#pragma once

#include "Platform/HttpReply.h"
#include "TolvaneAccount/session/TolvaneDeprecationNotice.h"

#include <QList>
#include <QString>

namespace tolvane {

// Reads the "Tolvane-Deprecation" reply header. Grammar: entries split at every "," (quotes mean nothing); an entry
// is a kind ("endpoint" or "client", any case) and ";"-separated key=value parameters; keys match in any case;
// values keep their text, trimmed of blanks and tabs only. Whatever cannot be read is dropped, never reported.
//   endpoint: replacement (kept only as an absolute https URL with a host), expires (RFC 3339 without fraction,
//             or yyyy-MM-dd as midnight UTC), reason
//   client:   min-version (required, else the entry is dropped), current, reason
class TolvaneDeprecationParser final {
public:
    static inline const QByteArray headerName = QByteArrayLiteral("Tolvane-Deprecation");

    static QList<TolvaneDeprecationNotice> parse(const QString& headerValue);

    TolvaneDeprecationParser() = delete;
};

// The notices of a reply; none when it has no "Tolvane-Deprecation" header (matched in any case).
QList<TolvaneDeprecationNotice> deprecationNotices(const platform::HttpReply& reply);

} // namespace tolvane
