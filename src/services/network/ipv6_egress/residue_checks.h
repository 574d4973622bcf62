// Read-only checks run before the network is touched or the kernel started:
// whether a stranger holds one of the kernel's fixed local ports, and whether
// routes of the system may still be present (a valid route journal, or a live
// route through an own TUN adapter). Nothing here writes or changes anything.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"
#include "vocabulary/result.h"

namespace pyrrox::ipv6_egress {

// SOCKS, HTTP (the system proxy's address) and the control API.
inline constexpr std::uint16_t kFirstKernelPort = runtime_state::kKernelSocksPort;
inline constexpr std::uint16_t kLastKernelPort = 22110;

// Advances `position` through the rows; true at the first row on a kernel port
// whose owner is not expected, with `position` just behind it; false at `end`.
template <class Iterator>
bool next_foreign_port_listener(Iterator& position, Iterator end, std::span<const std::uint32_t> expected_pids) {
    while (position != end) {
        const kernel_process::TcpListenerRow& row = *position;
        ++position;
        if (row.port < kFirstKernelPort || row.port > kLastKernelPort) continue;
        if (std::find(expected_pids.begin(), expected_pids.end(), row.pid) == expected_pids.end()) return true;
    }
    return false;
}

// True when a valid journal lies at the current or the former location, or a
// live route of either family uses an own TUN adapter. Fails, never reporting
// residue, with "config directory not available",
// "cache_clear_route_journal_unreadable", "cache_clear_route_journal_invalid",
// the validator's text, or a table reader's text.
Result<bool> check_route_journal_residue();

}  // namespace pyrrox::ipv6_egress
