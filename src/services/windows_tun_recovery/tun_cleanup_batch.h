// Removing the configuration a kernel left on the system's own TUN adapters.
// This build only knows when there is nothing to remove.
#pragma once

#include "vocabulary/result.h"

namespace pyrrox::windows_tun_recovery {

inline constexpr std::string_view kTunCleanupUnavailable =
    "readonly TUN cleanup batch is not available in this build";

// Success when no adapter's alias or description carries an own TUN prefix
// (the list read without the all-interfaces option; its failure is returned).
// With such an adapter present the clean-up cannot be done here: it fails with
// kTunCleanupUnavailable rather than report a clean machine.
Result<void> readonly_tun_cleanup_batch();

}  // namespace pyrrox::windows_tun_recovery
