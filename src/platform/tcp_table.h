// GetExtendedTcpTable for IPv4 with owner pids, in the Windows buffer layout:
// dwNumEntries, then MIB_TCPROW_OWNER_PID rows of six DWORDs each.
#pragma once

#include <cstdint>

namespace pyrrox::platform::net {

// TCP_TABLE_CLASS values with owner pids.
inline constexpr std::uint32_t kTcpTableOwnerPidListener = 3;
inline constexpr std::uint32_t kTcpTableOwnerPidConnections = 4;
inline constexpr std::uint32_t kTcpTableOwnerPidAll = 5;

// MIB_TCP_STATE.
inline constexpr std::uint32_t kTcpStateClosed = 1;
inline constexpr std::uint32_t kTcpStateListen = 2;
inline constexpr std::uint32_t kTcpStateSynSent = 3;
inline constexpr std::uint32_t kTcpStateSynRcvd = 4;
inline constexpr std::uint32_t kTcpStateEstab = 5;
inline constexpr std::uint32_t kTcpStateFinWait1 = 6;
inline constexpr std::uint32_t kTcpStateFinWait2 = 7;
inline constexpr std::uint32_t kTcpStateCloseWait = 8;
inline constexpr std::uint32_t kTcpStateClosing = 9;
inline constexpr std::uint32_t kTcpStateLastAck = 10;
inline constexpr std::uint32_t kTcpStateTimeWait = 11;

// MIB_TCPROW_OWNER_PID: addresses as they lie in memory in network byte order;
// a port in network byte order in the low 16 bits.
struct MibTcprowOwnerPid {
    std::uint32_t state;
    std::uint32_t local_addr;
    std::uint32_t local_port;
    std::uint32_t remote_addr;
    std::uint32_t remote_port;
    std::uint32_t owning_pid;
};
static_assert(sizeof(MibTcprowOwnerPid) == 24);

// MIB_TCPTABLE_OWNER_PID: `num_entries` rows follow the count.
struct MibTcptableOwnerPid {
    std::uint32_t num_entries;
    MibTcprowOwnerPid table[1];
};

// GetExtendedTcpTable(table, size, order, AF_INET, class, 0): 122 with the
// needed size in *size when the buffer is too small; `order` sorts by local
// then remote address and port.
std::uint32_t get_extended_tcp_table(void* table, std::uint32_t* size, bool order, std::uint32_t family,
                                     std::uint32_t table_class, std::uint32_t reserved);

}  // namespace pyrrox::platform::net
