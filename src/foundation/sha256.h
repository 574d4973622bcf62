// SHA-256 digests as the system writes them: 64 lowercase hexadecimal digits.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace pyrrox {

std::string sha256_hex(std::string_view bytes);
// The 32 bytes of the digest themselves.
std::string sha256_digest(std::string_view bytes);

// The same digest fed piece by piece, for files read in chunks.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything fed so far; the hasher is spent afterwards.
    std::string finish_hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace pyrrox
