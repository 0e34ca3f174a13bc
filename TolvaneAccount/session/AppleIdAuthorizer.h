#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tolvane {

// The operating system's Sign in with Apple sheet, behind our own interface: one request with the full-name and
// e-mail scopes, answered once through the delegate callbacks on the GUI thread (possibly before performRequest()
// returns).
class AppleIdAuthorizer {
public:
    struct PersonName {
        std::optional<QString> givenName;
        std::optional<QString> familyName;
    };
    // An Apple ID credential as the sheet gives it.
    struct AppleIdCredential {
        std::optional<QByteArray> authorizationCode;
        std::optional<QByteArray> identityToken;
        QString user;
        std::optional<PersonName> fullName;
        std::optional<QString> email;
    };
    // The sheet's outcome: an Apple ID credential, or (nullopt) a credential of another kind.
    using AuthorizationCallback = std::function<void(const std::optional<AppleIdCredential>& credential)>;
    // The sheet's failure: 1001 is the user cancelling, whatever the domain.
    using ErrorCallback = std::function<void(const QString& domain, int code, const QString& description)>;

    enum class Scope { fullName, email };
    static constexpr int canceledCode = 1001;

    virtual ~AppleIdAuthorizer() = default;
    // False where the platform has no such sheet: the sign-in then takes the browser path.
    virtual bool isAvailable() const = 0;
    virtual void performRequest(QObject* anchor, QList<Scope> scopes, AuthorizationCallback didComplete,
                                ErrorCallback didFail) = 0;
};

} // namespace tolvane
