#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tolvane {

// A JSON text that does not fit the record it was read as. The reason names what failed ("Bad ISO 8601 date: x",
// "missing key expires_at"); callers turn it into TolvaneError::malformedResponse where their protocol says so.
class JsonDecodeError : public std::exception {
public:
    explicit JsonDecodeError(QString reason)
        : m_reason(std::move(reason))
        , m_what(m_reason.toStdString())
    {
    }
    const QString& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_reason;
    std::string m_what;
};

} // namespace tolvane
