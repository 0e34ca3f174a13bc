#pragma once

#include <QString>

#include <exception>
#include <string>

namespace vostrand {

// Why a diagnostic report was not sent. description() is the text the error sheet shows.
class DiagnosticError : public std::exception {
public:
    enum class Kind {
        server,            // the service answered outside 2xx; the payload is its message
        notSignedIn,       // no account session to send with
        unavailable,       // an upload already runs, the answer was not HTTP, or the endpoint is not allowed
        malformedResponse, // a 2xx answer without a usable short code
    };

    explicit DiagnosticError(Kind kind, QString serverMessage = {});
    static DiagnosticError server(QString message) { return DiagnosticError(Kind::server, std::move(message)); }

    Kind kind() const { return m_kind; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const DiagnosticError& a, const DiagnosticError& b)
    {
        return a.m_kind == b.m_kind && a.m_message == b.m_message;
    }

private:
    Kind m_kind;
    QString m_message;
    std::string m_what;
};

} // namespace vostrand
