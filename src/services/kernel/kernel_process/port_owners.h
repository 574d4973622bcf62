// Who holds the kernel's fixed local ports (127.0.0.1:22108 SOCKS, :22109
// HTTP, :22110 control API) when it is not this installation's kernel: another
// proxy client, a leftover test server. The kernel cannot bind a port another
// program holds, and a probe through that port would measure the other program,
// so the connect and the diagnostics name it instead.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::array<std::uint16_t, 3> kKernelFixedPorts{22108, 22109, 22110};

// A launch refused because another program holds one of them.
inline constexpr ErrorCode kKernelPortTaken{"kernel_port_taken"};

// The owner's program as its image's file name without ".exe"; "unknown" when
// the process cannot be read (another account's).
inline constexpr std::string_view kUnknownProgram = "unknown";

struct ForeignPortOwner {
    std::uint16_t port = 0;
    std::uint32_t pid = 0;
    std::string program;
    bool operator==(const ForeignPortOwner&) const = default;
};

// Every listener (by port; IPv4 before IPv6, then by address, then pid) on a
// fixed port whose owner's image is not `kernel_executable` (both in their
// final form), bound where it keeps the kernel from 127.0.0.1: 127.0.0.0/8 or
// 0.0.0.0 in the IPv4 owner table; "::" (both stacks, which Windows lists in
// the IPv6 table only) or an IPv4-mapped form of those in the IPv6 one. The
// table cannot tell "::" with IPV6_V6ONLY from both stacks, so it counts too,
// but not on a port our kernel holds over IPv4 (it bound beside it). A
// listener whose process ended meanwhile is passed by; one whose identity or
// image cannot be read counts as another program's. Nothing when the IPv4
// owner table cannot be read: then nobody can be named, and the callers go on
// as they would without this check.
std::vector<ForeignPortOwner> find_foreign_port_owners(const platform::Path& kernel_executable);

// Whether anything listens where a connect to 127.0.0.1 on one of `ports`
// would reach it (127.0.0.1 or 0.0.0.0 in the IPv4 owner table; "::" or
// their IPv4-mapped forms in the IPv6 one), whoever owns it: what a wait for
// the ports' release reads without connecting to another program. The IPv4
// table's error when it cannot be read.
Result<bool> loopback_listener_on(std::initializer_list<std::uint16_t> ports);

// The first of them.
std::optional<ForeignPortOwner> find_foreign_port_owner(const platform::Path& kernel_executable);

// The same against the installation's kernel (`resolve_kernel_binary` without a
// resource folder).
std::optional<ForeignPortOwner> find_foreign_port_owner();

// "127.0.0.1:22109 is used by another program: python3 (process 4242). Close
// it, or quit the other proxy client, and connect again." The front end knows
// this form and shows it in the person's language; keep the two together.
std::string foreign_port_owner_message(const ForeignPortOwner& owner);
// The first such sentence within `text` (a failure reason may carry more
// around it): the owner it names and the sentence itself; none when `text`
// holds no whole sentence of that form.
struct ForeignPortOwnerSentence {
    ForeignPortOwner owner;
    std::string sentence;
};
std::optional<ForeignPortOwnerSentence> find_foreign_port_owner_message(std::string_view text);

}  // namespace pyrrox::kernel_process
