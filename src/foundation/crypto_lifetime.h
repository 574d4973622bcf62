// The crypto library's lifetime in a process whose detached threads may
// still hash while it ends (a capture's log reader, a cache clear's last
// progress): left to itself the library frees its tables in an exit handler,
// under such a thread. Asked first, before any other use, it registers none,
// and its tables live until the process is gone.
#pragma once

namespace pyrrox {

void keep_crypto_until_process_end();

}  // namespace pyrrox
