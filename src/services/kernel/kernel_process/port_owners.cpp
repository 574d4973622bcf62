#include "services/kernel/kernel_process/port_owners.h"

#include <algorithm>

#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_process {
namespace {

// The bindings that keep the kernel from its 127.0.0.1 listeners.
bool blocks_loopback_listener(const std::string& address) {
    return address == "0.0.0.0" || address.starts_with("127.");
}

bool is_fixed_port(std::uint16_t port) {
    return std::find(kKernelFixedPorts.begin(), kKernelFixedPorts.end(), port) != kKernelFixedPorts.end();
}

// "C:\Program Files\Other\client.exe" gives "client".
std::string program_name(std::string_view image_path) {
    const auto slash = image_path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? image_path : image_path.substr(slash + 1);
    constexpr std::string_view kExe = ".exe";
    if (name.size() > kExe.size() && text::equals_ascii_ci(name.substr(name.size() - kExe.size()), kExe))
        name.remove_suffix(kExe.size());
    return name.empty() ? std::string(kUnknownProgram) : std::string(name);
}

}  // namespace

std::vector<ForeignPortOwner> find_foreign_port_owners(const platform::Path& kernel_executable) {
    std::vector<ForeignPortOwner> found;
    auto listeners = list_tcp_listeners();
    if (!listeners) return found;
    std::optional<std::string> kernel_image;
    if (auto canonical = canonical_windows_path(kernel_executable)) kernel_image = std::move(canonical).value();
    for (const TcpListenerRow& row : listeners->rows) {
        if (!is_fixed_port(row.port) || !blocks_loopback_listener(row.address)) continue;
        ForeignPortOwner owner{row.port, row.pid, std::string(kUnknownProgram)};
        if (row.pid != 0) {
            auto identity = read_running_process_identity(row.pid);
            if (identity && !*identity) continue;  // ended since the listing: the port is free again
            if (identity) {
                const std::string& image = (*identity)->image_path;
                auto owner_image = canonical_windows_path(std::string_view(image));
                if (owner_image && kernel_image && *owner_image == *kernel_image) continue;  // our kernel
                owner.program = program_name(image);
            }
        }
        found.push_back(std::move(owner));
    }
    return found;
}

std::optional<ForeignPortOwner> find_foreign_port_owner(const platform::Path& kernel_executable) {
    auto found = find_foreign_port_owners(kernel_executable);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::optional<ForeignPortOwner> find_foreign_port_owner() {
    return find_foreign_port_owner(resolve_kernel_binary(std::nullopt));
}

std::string foreign_port_owner_message(const ForeignPortOwner& owner) {
    return "127.0.0.1:" + std::to_string(owner.port) + " is used by another program: " + owner.program +
           " (process " + std::to_string(owner.pid) + "). Close it, or quit the other proxy client, and connect again.";
}

}  // namespace pyrrox::kernel_process
