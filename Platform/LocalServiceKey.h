#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>

namespace platform {

// The key that ties the reference service on loopback to the user who started it. A loopback port has no owner: any
// local user can listen there. So the service writes a fresh random 256-bit key into a folder only its user can
// read, proves it knows the key by answering a nonce with its HMAC, and refuses API requests that do not carry it.
// Clients read the same file, check the proof before sending anything, and only then send the key.
//
// The file holds 64 lower-case hex characters. Its folder is $XDG_RUNTIME_DIR/vostrand-identity, or, without a
// runtime folder, vostrand-identity in the user's state folder; it must be a real folder (no symbolic link) owned by
// this user with no rights for group or others, and the file a regular 0600 file of this user.
//
// Plain functions over the file system; any thread.
namespace LocalServiceKey {

inline constexpr char headerName[] = "Vostrand-Local-Key";
inline constexpr int keyBytes = 32;

// The key file's default path; empty when the user has neither a runtime nor a state folder.
std::string defaultKeyFile();

// Why `folder` is not this user's private folder; nothing when it is.
std::optional<QString> privateFolderProblem(const std::string& folder);

// The key's 32 bytes, or why the file cannot be trusted (its folder, owner, mode or content).
struct ReadResult {
    QByteArray key;
    QString problem;
    bool ok() const { return problem.isEmpty(); }
};
ReadResult read(const std::string& keyFile);

// Creates the key file's folder (0700) when missing; nothing when it is this user's private folder, else why not.
std::optional<QString> prepareFolder(const std::string& keyFile);
// prepareFolder(), then replaces the file atomically with the key as hex (0600). Nothing on success, else why not.
std::optional<QString> write(const std::string& keyFile, const QByteArray& key);
// Removes the file when it still holds this key (a later service may have replaced it).
void removeIfOwn(const std::string& keyFile, const QByteArray& key);

// 32 fresh random bytes.
QByteArray generate();
// The lower-case hex HMAC-SHA256 of the nonce text under the key.
QByteArray proof(const QByteArray& key, const QByteArray& nonceText);
// Whether two hex texts are equal, in time independent of where they differ.
bool equalHex(const QByteArray& a, const QByteArray& b);
// A 64-character lower-case hex text of 32 bytes, for keys and nonces.
bool isKeyHex(const QByteArray& text);

// http or https on 127.0.0.1 or [::1]: a service on this computer, whose key must be checked.
bool isLoopback(const QUrl& url);

} // namespace LocalServiceKey

} // namespace platform
