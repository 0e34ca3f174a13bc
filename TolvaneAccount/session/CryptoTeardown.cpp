/*
 * Claims OpenSSL's initialisation with the option that registers no exit handler.
 */
#include "TolvaneAccount/session/CryptoTeardown.h"

#include <openssl/crypto.h>

namespace tolvane {

void keepCryptoStateToProcessEnd()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace tolvane
