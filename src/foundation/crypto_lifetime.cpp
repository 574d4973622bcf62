#include "foundation/crypto_lifetime.h"

#include <openssl/crypto.h>

namespace pyrrox {

// Only the first initialisation decides; a failure leaves the library to
// start on its first use, as before.
void keep_crypto_until_process_end() { (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

}  // namespace pyrrox
