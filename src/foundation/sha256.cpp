/*
 * Hashes bytes with OpenSSL, either in one call over a whole view or piece by piece through a
 * digest context the hasher owns. Both ways write their text through the same hex routine, so
 * equal input gives equal text however it was cut up. A hasher is constructed, updated as often as
 * needed and finished once.
 */
#include "foundation/sha256.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "foundation/panic.h"

namespace pyrrox {

namespace {

std::string to_hex(const unsigned char* digest, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // The high four bits come first and a leading zero is kept: the byte 0x0A gives "0a", so
        // the text has exactly two digits per byte.
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return to_hex(digest, SHA256_DIGEST_LENGTH);
}

std::string sha256_digest(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH);
}

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

// Allocation and set-up of a built-in digest fail only when memory is gone.
Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        panic::raise("SHA-256 context unavailable");
    }
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    return to_hex(digest, size);
}

}  // namespace pyrrox
