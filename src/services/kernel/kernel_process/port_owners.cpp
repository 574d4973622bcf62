#include "services/kernel/kernel_process/port_owners.h"

#include <algorithm>

#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/private_config.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_process {
namespace {

// The bindings that keep the kernel from its 127.0.0.1 listeners: loopback or
// any address, on IPv4 or, IPv4-mapped or on both stacks ("::"), on IPv6.
bool blocks_loopback_listener(const std::string& address) {
    if (address == "0.0.0.0" || address.starts_with("127.")) return true;
    constexpr std::string_view kMapped = "::ffff:";
    if (address.starts_with(kMapped)) return blocks_loopback_listener(address.substr(kMapped.size()));
    return address == "::";
}

// The bindings a connect to 127.0.0.1 reaches.
bool takes_loopback_connects(const std::string& address) {
    constexpr std::string_view kMapped = "::ffff:";
    if (address.starts_with(kMapped)) return takes_loopback_connects(address.substr(kMapped.size()));
    return address == "127.0.0.1" || address == "0.0.0.0" || address == "::";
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
    auto ipv4 = list_tcp_listeners();
    if (!ipv4) return found;
    // Without the IPv6 table, what the IPv4 one shows is still told.
    auto ipv6 = list_tcp6_listeners();
    std::optional<std::string> kernel_image;
    if (auto canonical = canonical_windows_path(kernel_executable)) kernel_image = std::move(canonical).value();
    // The ports our kernel listens on over IPv4: an IPv6 socket of another
    // program on one of them did not keep the kernel from it (it is IPv6 only).
    std::vector<std::uint16_t> ours;
    auto take = [&](const TcpListenerRow& row, bool ipv6_row) {
        if (!is_fixed_port(row.port) || !blocks_loopback_listener(row.address)) return;
        if (ipv6_row && std::find(ours.begin(), ours.end(), row.port) != ours.end()) return;
        ForeignPortOwner owner{row.port, row.pid, std::string(kUnknownProgram)};
        if (row.pid != 0) {
            auto identity = read_running_process_identity(row.pid);
            if (identity && !*identity) return;  // ended since the listing: the port is free again
            if (identity) {
                const std::string& image = (*identity)->image_path;
                auto owner_image = canonical_windows_path(std::string_view(image));
                // The installation's image is our kernel only when a launch of
                // ours started this very process; a copy started by hand is
                // another program, named and left alone.
                if (owner_image && kernel_image && *owner_image == *kernel_image &&
                    kernel_launch_record_names(row.pid, (*identity)->creation_time)) {
                    if (!ipv6_row) ours.push_back(row.port);
                    return;
                }
                owner.program = program_name(image);
            }
        }
        found.push_back(std::move(owner));
    };
    for (const TcpListenerRow& row : ipv4->rows) take(row, false);
    if (ipv6) {
        for (const TcpListenerRow& row : ipv6->rows) take(row, true);
        // One order over both tables: by port, then as each table sorts.
        std::stable_sort(found.begin(), found.end(),
                         [](const ForeignPortOwner& a, const ForeignPortOwner& b) { return a.port < b.port; });
    }
    return found;
}

Result<bool> loopback_listener_on(std::initializer_list<std::uint16_t> ports) {
    auto listed = [&](const TcpListeners& listeners) {
        return std::any_of(listeners.rows.begin(), listeners.rows.end(), [&](const TcpListenerRow& row) {
            return std::find(ports.begin(), ports.end(), row.port) != ports.end() &&
                   takes_loopback_connects(row.address);
        });
    };
    auto ipv4 = list_tcp_listeners();
    if (!ipv4) return ipv4.failure();
    if (listed(*ipv4)) return true;
    auto ipv6 = list_tcp6_listeners();
    return ipv6 && listed(*ipv6);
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

std::optional<ForeignPortOwnerSentence> find_foreign_port_owner_message(std::string_view text) {
    constexpr std::string_view kStart = "127.0.0.1:";
    constexpr std::string_view kUsedBy = " is used by another program: ";
    constexpr std::string_view kProcess = " (process ";
    constexpr std::string_view kEnd = "). Close it, or quit the other proxy client, and connect again.";
    const auto digits_at = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && end - at < 10 && text[end] >= '0' && text[end] <= '9') ++end;
        return end;
    };
    for (std::size_t from = 0; (from = text.find(kStart, from)) != std::string_view::npos; ++from) {
        const std::size_t port_at = from + kStart.size();
        const std::size_t port_end = digits_at(port_at);
        if (port_end == port_at || text.substr(port_end, kUsedBy.size()) != kUsedBy) continue;
        const std::size_t program_at = port_end + kUsedBy.size();
        const std::size_t end = text.find(kEnd, program_at);
        if (end == std::string_view::npos) continue;
        // The program's name may hold " (process "; the pid is the last one's.
        const std::size_t process = text.rfind(kProcess, end);
        if (process == std::string_view::npos || process <= program_at) continue;
        const std::size_t pid_at = process + kProcess.size();
        if (pid_at == end || digits_at(pid_at) != end) continue;
        const auto port = text::parse_decimal_u64(text.substr(port_at, port_end - port_at));
        const auto pid = text::parse_decimal_u64(text.substr(pid_at, end - pid_at));
        if (!port || *port > 65535 || !pid || *pid > 0xFFFFFFFFu) continue;
        ForeignPortOwner owner{static_cast<std::uint16_t>(*port), static_cast<std::uint32_t>(*pid),
                               std::string(text.substr(program_at, process - program_at))};
        return ForeignPortOwnerSentence{owner, std::string(text.substr(from, end + kEnd.size() - from))};
    }
    return std::nullopt;
}

}  // namespace pyrrox::kernel_process
