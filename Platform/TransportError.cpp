/*
 * Builds the what() text once, in the constructor, for example "HttpTransport error 3".
 */
#include "Platform/TransportError.h"

namespace platform {

// m_what reads m_domain because `domain` has been moved from; m_domain must stay declared first.
TransportError::TransportError(QString domain, int code, bool isUrlLoading)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_isUrlLoading(isUrlLoading)
    , m_what((m_domain + QStringLiteral(" error ") + QString::number(code)).toStdString())
{
}

} // namespace platform
