# The signer tests verify proofs with OpenSSL directly.
find_package(OpenSSL 3 REQUIRED)
target_link_libraries(${target} PRIVATE OpenSSL::Crypto)
