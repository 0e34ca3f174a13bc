#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

// A persistent key-value store that any thread may read and write: the few preferences that code off the GUI
// thread consults (the error-report consent and the cached region answer, read on every logging thread).
//
// Every call is safe from any thread and stands alone (no snapshot across calls). Implementations never log and
// never throw: they sit on the logging path, where a log call would recurse.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    // Nothing when the key is absent.
    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace platform
