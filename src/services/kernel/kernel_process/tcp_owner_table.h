// The machine's TCP owner tables (every socket with the pid that owns it), the
// IPv4 one and the IPv6 one, and the sorted lists of their listening sockets.
// A socket listening on both stacks ("[::]" without IPV6_V6ONLY) is listed in
// the IPv6 table only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tcp_table.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// One listening TCP socket.
struct TcpListenerRow {
    std::string address;  // the local address, dotted decimal (IPv6: its RFC 5952 form)
    std::uint32_t pid = 0;
    std::uint16_t port = 0;  // host byte order
    bool operator==(const TcpListenerRow&) const = default;
};

struct TcpListeners {
    std::vector<TcpListenerRow> rows;  // by port, then address text, then pid
    std::uint64_t table_row_count = 0;  // rows of the whole table, every state
};

// Every row of the table, in the order the system gives them. The buffer grows
// while the table does, at most four times; a table whose count needs more
// bytes than the system handed back is refused rather than read past its end.
Result<std::vector<platform::net::MibTcprowOwnerPid>> read_tcp_owner_table();

// The listening rows of the table, sorted, with the table's row count.
Result<TcpListeners> list_tcp_listeners();

// The same for the IPv6 table (GetTcp6Table2), with the same buffer rule and
// the same refusals, worded with that call's name.
Result<std::vector<platform::net::MibTcp6row2>> read_tcp6_owner_table();
Result<TcpListeners> list_tcp6_listeners();

}  // namespace pyrrox::kernel_process
