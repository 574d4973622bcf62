// The TCP owner tables in the Windows buffer layouts: GetExtendedTcpTable for
// IPv4 with owner pids (dwNumEntries, then MIB_TCPROW_OWNER_PID rows of six
// DWORDs each), and GetTcpTable2 / GetTcp6Table2 (dwNumEntries, then
// MIB_TCPROW2 rows of 28 bytes or MIB_TCP6ROW2 rows of 60 bytes).
#pragma once

#include <array>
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

// TCP_CONNECTION_OFFLOAD_STATE: the connection is handled by the host's stack.
inline constexpr std::uint32_t kTcpConnectionOffloadStateInHost = 0;

// MIB_TCPROW2: MIB_TCPROW_OWNER_PID's members with the state first, then the
// offload state.
struct MibTcprow2 {
    std::uint32_t state;
    std::uint32_t local_addr;
    std::uint32_t local_port;
    std::uint32_t remote_addr;
    std::uint32_t remote_port;
    std::uint32_t owning_pid;
    std::uint32_t offload_state;
};
static_assert(sizeof(MibTcprow2) == 28);

struct MibTcptable2 {
    std::uint32_t num_entries;
    MibTcprow2 table[1];
};

// MIB_TCP6ROW2: addresses as 16 bytes in network order, each with its scope
// id; ports in network byte order in the low 16 bits.
struct MibTcp6row2 {
    std::array<std::uint8_t, 16> local_addr;
    std::uint32_t local_scope_id;
    std::uint32_t local_port;
    std::array<std::uint8_t, 16> remote_addr;
    std::uint32_t remote_scope_id;
    std::uint32_t remote_port;
    std::uint32_t state;
    std::uint32_t owning_pid;
    std::uint32_t offload_state;
};
static_assert(sizeof(MibTcp6row2) == 60);

struct MibTcp6table2 {
    std::uint32_t num_entries;
    MibTcp6row2 table[1];
};

// GetTcpTable2(table, size, order) and GetTcp6Table2(table, size, order): every
// TCP socket of the family with its owner; 122 with the needed size in *size
// when the buffer is missing or too small, and the size handed back in *size
// on success. `order` sorts by local then remote address and port.
std::uint32_t get_tcp_table2(void* table, std::uint32_t* size, bool order);
std::uint32_t get_tcp6_table2(void* table, std::uint32_t* size, bool order);

}  // namespace pyrrox::platform::net
