#pragma once

namespace tolvane {

// OpenSSL frees its state in an exit handler of its own. A thread still inside OpenSSL when exit() runs it (a storage
// thread of the account making its device key, a network thread in a TLS handshake) then works on freed locks and
// tables. The process's memory goes with it anyway, so the application asks OpenSSL to keep its state to the end.
// Call it first thing in main: only the first initialisation of OpenSSL can say so.
void keepCryptoStateToProcessEnd();

} // namespace tolvane
