// Hashes in an exit handler that runs after any the crypto library registers,
// as a detached thread may hash while the process ends: with the library
// kept to the process's end it prints the right digest of "abc" and ends with
// main's 0.
#include <cstdio>
#include <cstdlib>

#include "foundation/crypto_lifetime.h"
#include "foundation/sha256.h"

namespace {
void hash_at_exit() {
    const std::string digest = pyrrox::sha256_hex("abc");
    std::fputs(digest.c_str(), stdout);
    std::fflush(stdout);
}
}  // namespace

int main() {
    // Registered first, so it runs last.
    if (std::atexit(hash_at_exit) != 0) return 2;
    pyrrox::keep_crypto_until_process_end();
    (void)pyrrox::sha256_hex("the library starts here, as at a process's first hash");
    return 0;
}
