/*
 * Computes SHA-256 through libcrypto's EVP interface. The constructor fetches the algorithm and a
 * context once, Start resets the context for each new digest, Add feeds bytes, and Finish writes
 * the 32-byte result; DigestHex turns that result into text.
 */
#include "spanner/archive/Sha256Digest.h"

#include <openssl/evp.h>

struct CSha256::SState
{
    EVP_MD* md = nullptr;
    EVP_MD_CTX* context = nullptr;
};

CSha256::CSha256() : state(std::make_unique<SState>())
{
    // Fetched once, not on every digest.
    state->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    state->context = EVP_MD_CTX_new();
}

CSha256::~CSha256()
{
    EVP_MD_CTX_free(state->context);
    EVP_MD_free(state->md);
}

// Must be called before Add and Finish, and again before each new digest.
bool CSha256::Start()
{
    return state->md && state->context &&
           EVP_DigestInit_ex(state->context, state->md, nullptr) == 1;
}

void CSha256::Add(const uint8_t* data, size_t bytes)
{
    EVP_DigestUpdate(state->context, data, bytes);
}

Sha256Digest CSha256::Finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context, digest.data(), &length);
    return digest;
}

std::string DigestHex(const Sha256Digest& digest)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (const uint8_t byte : digest) {
        // The high nibble comes first, so byte 0xa3 gives "a3".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}
