#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// The key that ties the reference service on loopback to the user who started it. A loopback port has no owner: any
// local user can listen there. So each service writes a fresh random 256-bit key into a folder only its user can
// read, one file per port it listens on, and holds an exclusive lock on that file while it runs (the kernel drops
// the lock when the process ends, however it ends, so a file nobody locks belongs to a service that is gone).
//
// The key never goes on the wire. A client first asks the service to prove it holds the key for the port the
// client dialled: the proof is HMAC(key, "vostrand-identity proof v1\n127.0.0.1:<port>\n" + nonce), naming the
// port the service bound, so a program that relays the nonce to a service of this user on another port learns
// nothing it could answer with. Then every request carries its own proof (requestProof()): an HMAC over the port,
// method, path, time and a fresh nonce, which the service refuses when it is stale or replayed.
//
// A service that stands in for the configured port (another program holds it) tells the port it bound in a route
// file beside its key, so every client of this user finds it there.
//
// Files hold lower-case hex (keys) or a decimal port (routes). The folder is $XDG_RUNTIME_DIR/vostrand-identity,
// or, without a runtime folder, vostrand-identity in the user's state folder; it must be a real folder (no
// symbolic link) owned by this user with no rights for group or others, and each file a regular 0600 file of this
// user. Plain functions over the file system; any thread.
namespace LocalServiceKey {

inline constexpr char proofHeaderName[] = "Vostrand-Local-Proof";
inline constexpr int keyBytes = 32;
// How far a request's time may be from the service's clock.
inline constexpr std::chrono::seconds requestProofLifetime {60};

// The key folder; empty when the user has neither a runtime nor a state folder.
std::string defaultFolder();
// The key file of the service on `port`, and the route file that names the port a service standing in for
// `configuredPort` bound; empty when `folder` is.
std::string keyFileIn(const std::string& folder, quint16 port);
std::string routeFileIn(const std::string& folder, quint16 configuredPort);

// Why `folder` is not this user's private folder; nothing when it is.
std::optional<QString> privateFolderProblem(const std::string& folder);

// The key's 32 bytes, or why the file cannot be trusted (its folder, owner, mode or content, or no running service
// holding it).
struct ReadResult {
    QByteArray key;
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};
ReadResult read(const std::string& keyFile);

// Creates the file's folder (0700) when missing; nothing when it is this user's private folder, else why not.
std::optional<QString> prepareFolder(const std::string& file);
// prepareFolder(), then replaces the file atomically with the key as hex (0600), locked: `lockFd` receives the
// descriptor that holds the lock, to keep open while the service runs. Nothing on success, else why not.
std::optional<QString> write(const std::string& keyFile, const QByteArray& key, int* lockFd);
// Removes the file when it still holds this key (a later service may have replaced it).
void removeIfOwn(const std::string& keyFile, const QByteArray& key);

// The route file: written atomically by the standing-in service, read by clients (nothing when missing or not
// trustworthy), removed by the service that wrote it.
std::optional<QString> writeRoute(const std::string& routeFile, quint16 boundPort);
std::optional<quint16> readRoute(const std::string& routeFile);
void removeRouteIfOwn(const std::string& routeFile, quint16 boundPort);

// 32 fresh random bytes.
QByteArray generate();
// The lower-case hex proof for a nonce, naming the port ("127.0.0.1:<port>" or "[::1]:<port>").
QByteArray proof(const QByteArray& key, const QByteArray& authority, const QByteArray& nonceText);
QByteArray authorityOf(const QString& host, quint16 port);

// The Vostrand-Local-Proof value of one request: "<seconds since the epoch> <nonce hex> <hmac hex>".
QByteArray requestProof(const QByteArray& key, const QByteArray& authority, const QByteArray& method,
                        const QByteArray& path, qint64 seconds, const QByteArray& nonceText);
struct RequestProofParts {
    qint64 seconds = 0;
    QByteArray nonce;
    QByteArray mac;
};
std::optional<RequestProofParts> parseRequestProof(const QByteArray& value);

// A 64-character lower-case hex text of 32 bytes, for keys and nonces.
bool isKeyHex(const QByteArray& text);

// http or https on 127.0.0.1 or [::1]: a service on this computer, whose key must be checked.
bool isLoopback(const QUrl& url);

} // namespace LocalServiceKey

} // namespace platform
