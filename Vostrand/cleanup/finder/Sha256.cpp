/*
 * Wraps one OpenSSL digest context that is allocated once and reused: begin(), then update() for
 * each piece of data, then finish().
 */
#include "Vostrand/cleanup/finder/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vostrand {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const
{
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256()
    : m_ctx(EVP_MD_CTX_new())
{
    if (!m_ctx)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::begin()
{
    if (EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

void Sha256::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(m_ctx.get(), data, size);
}

// Finalizes the context but keeps it allocated; begin() must come before the next update().
Digest Sha256::finish()
{
    Digest digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &length);
    return digest;
}

} // namespace vostrand
