#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace tolvane {

// base64url without padding (RFC 4648 section 5): the text form of every key coordinate, hash, random identifier
// and proof part of the account library.
class Base64Url final {
public:
    static QString encode(QByteArrayView bytes);
    // "-" and "_" read as "+" and "/", padding restored, then strict standard base64: nothing for blanks, characters
    // outside the alphabet, misplaced "=" or a length of 4n+1.
    static std::optional<QByteArray> decode(QStringView text);

    Base64Url() = delete;
};

} // namespace tolvane
