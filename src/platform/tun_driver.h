// The TUN driver's calls on an adapter another process made (the kernel's):
// opened by its name and deleted with everything it carries, its addresses,
// DNS servers and routes (WintunOpenAdapter, then WintunDeleteAdapter with its
// sessions closed). For an adapter whose maker has ended and that a driver
// keeps past its maker's end.
#pragma once

#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::platform::tun_driver {

// Deletes the driver's adapter named `alias`. No such adapter of the driver:
// ERROR_FILE_NOT_FOUND (2, `is_not_found`); otherwise the driver's failure.
Result<void> delete_adapter(std::string_view alias);

}  // namespace pyrrox::platform::tun_driver
