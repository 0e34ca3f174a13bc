/*
 * Turns bytes into unpadded base64url text and back. Decoding first rewrites the text as padded
 * standard base64, then leaves the judgement to the strict decoder; empty text gives an empty
 * array, not nothing.
 */
#include "TolvaneAccount/session/Base64Url.h"

namespace tolvane {

QString Base64Url::encode(QByteArrayView bytes)
{
    return QString::fromLatin1(
        QByteArray::fromRawData(bytes.data(), bytes.size())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> Base64Url::decode(QStringView text)
{
    QByteArray standard;
    standard.reserve(text.size() + 3);
    for (const QChar c : text) {
        // Must come before the narrowing cast: U+0141 would otherwise lose its high byte and pass
        // as "A" (0x41).
        if (c.unicode() > 0x7f)
            return std::nullopt;
        const char ascii = static_cast<char>(c.unicode());
        standard.append(ascii == '-' ? '+' : ascii == '_' ? '/' : ascii);
    }
    // "QQ" becomes "QQ==".
    while (standard.size() % 4 != 0)
        standard.append('=');
    // fromBase64 alone skips characters it does not know; the strict form refuses them.
    auto result = QByteArray::fromBase64Encoding(standard, QByteArray::Base64Encoding
                                                              | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace tolvane
