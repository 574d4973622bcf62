// The TUN adapter of a kernel that has ended. A kernel that ends by itself
// removes its adapter; one that is terminated, killed or crashes leaves it to
// the driver, and a driver that keeps adapters past their maker's end keeps it
// for good, with its addresses, DNS servers and routes. So every end of a
// kernel of this installation is followed by the removal of the adapter its
// launch named, once no kernel of the installation runs any more.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/recovery/kernel_launch/owned_stop.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

// The adapter the installation's last kernel launch named: the TUN name of the
// configuration copy that launch ran. None for a proxy-mode launch, or when
// there is no copy or it cannot be read.
std::optional<std::string> launched_kernel_adapter();

// Whether the machine has the kernel's own adapter `alias` (an own name, the
// virtual type, the GUID the kernel derives from the name); an adapter of
// that name that is someone else's does not count. The adapter list's or the
// interface read's failure.
Result<bool> kernel_adapter_present(const std::string& alias);

// Removes the adapter `alias` once the inventory lists no kernel of the
// installation (none: the current one): only an adapter of that exact name that is the kernel's
// own (an own name, the virtual type, the GUID the kernel derives from the
// name), deleted through the TUN driver. No such adapter, or one gone
// meanwhile, is nothing to do. Failures: the inventory's or the adapter
// list's text; "kernel TUN adapter still owned by a running kernel alias=<a>;
// adapter preserved"; "TUN adapter is not the kernel's alias=<a>; adapter
// preserved"; "kernel TUN adapter removal failed alias=<a>: <driver's text>".
Result<void> remove_ended_kernel_adapter(const std::string& alias,
                                         const std::optional<platform::Path>& installation_dir = std::nullopt,
                                         const CoreInventory& inventory = kernel_process::list_managed_core_processes);

// Whether the kernel's own adapter `alias` carries nothing of the client's:
// no route (link-local and multicast aside), address or DNS server, and no
// gateway. False when there is no such adapter; the reads' failures.
Result<bool> kernel_adapter_carries_nothing(const std::string& alias);

// Adapters of the kernel's that the driver refused to remove while they
// carried nothing: the connect goes on beside them, under a new name, and
// each later clean-up tries their removal again. Their names are kept in the
// elevated side's private folder, since the next launch replaces the copy
// that named them: one own TUN name a line, at most 32, read capped and
// strictly (a name that is not of the own prefix or too long is dropped).
inline constexpr std::string_view kKeptAdaptersFile = "kept-kernel-adapters.txt";
std::vector<std::string> kept_kernel_adapters();
// Writes the list (none: removes the file); the failing call's text.
Result<void> keep_kernel_adapters(const std::vector<std::string>& aliases);

}  // namespace pyrrox::kernel_launch
