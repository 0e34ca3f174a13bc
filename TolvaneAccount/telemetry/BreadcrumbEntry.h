#pragma once

#include <QString>

namespace tolvane {

// One step that led up to an error, stored and sent exactly as the caller made it (no scrubbing: callers of
// ErrorFirehoseClient::observe put no free text here).
struct BreadcrumbEntry {
    QString ts;
    QString level;
    QString category;
    QString msg;

    friend bool operator==(const BreadcrumbEntry&, const BreadcrumbEntry&) = default;
};

} // namespace tolvane
