#include "services/kernel/kernel_process/tcp_owner_table.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "foundation/ip_address.h"
#include "platform/ip_helper.h"
#include "platform/win32_error.h"

namespace pyrrox::kernel_process {

namespace {

using platform::net::MibTcprowOwnerPid;

constexpr std::uint64_t kMaxBufferBytes = 4294967295u;
constexpr int kMaxBufferedCalls = 4;

bool needs_more_room(std::uint32_t status) {
    return status == platform::kErrorBufferOverflow || status == platform::kErrorInsufficientBuffer;
}

// A zero-filled buffer of `bytes` rounded up to whole 8-byte words.
std::vector<std::uint64_t> table_buffer(std::uint64_t bytes) { return std::vector<std::uint64_t>((bytes + 7) / 8, 0); }

std::uint32_t buffer_length(const std::vector<std::uint64_t>& buffer) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size() * 8, kMaxBufferBytes));
}

std::uint32_t query_ipv4(void* buffer, std::uint32_t* size) {
    return platform::net::get_extended_tcp_table(buffer, size, false, platform::net::kAfInet,
                                                 platform::net::kTcpTableOwnerPidAll, 0);
}

std::string dotted(std::uint32_t network_order_word) {
    unsigned char b[4];
    std::memcpy(b, &network_order_word, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::uint16_t host_port(std::uint32_t port_field) {
    const auto low = static_cast<std::uint16_t>(port_field & 0xFFFF);
    return static_cast<std::uint16_t>((low >> 8) | (low << 8));
}

// The buffer rule of both tables: a size query, then at most four buffered
// calls, the buffer growing to the larger of the size reported and twice the
// last request; a count that needs more bytes than were handed back is refused.
template <class Row, class Query>
Result<std::vector<Row>> read_owner_table(std::string_view call, Query query) {
    const std::string name(call);
    std::uint32_t reported = 0;
    std::uint32_t status = query(nullptr, &reported);
    if (status != platform::kErrorSuccess && !needs_more_room(status)) {
        return fail(name + " size failed status=" + std::to_string(status));
    }
    if (reported == 0) return std::vector<Row>{};

    std::uint64_t requested = reported;
    auto buffer = table_buffer(requested);
    std::uint32_t returned = 0;
    for (int attempt = 1;; ++attempt) {
        returned = buffer_length(buffer);
        status = query(buffer.data(), &returned);
        if (status == platform::kErrorSuccess) break;
        if (!needs_more_room(status)) return fail(name + " failed status=" + std::to_string(status));
        const std::uint64_t next = std::min(std::max<std::uint64_t>(returned, requested * 2), kMaxBufferBytes);
        if (next <= requested || attempt == kMaxBufferedCalls) {
            return fail(name + " failed after " + std::to_string(attempt) + " attempts status=" + std::to_string(status));
        }
        requested = next;
        buffer = table_buffer(requested);
    }

    const std::uint64_t length = buffer_length(buffer);
    const std::uint64_t valid = returned != 0 && returned <= length ? returned : length;
    if (valid < 4) return fail(name + " returned an invalid header size=" + std::to_string(valid));
    std::uint32_t entries = 0;
    std::memcpy(&entries, buffer.data(), 4);
    if (entries == 0) return std::vector<Row>{};
    const std::uint64_t required = std::uint64_t{entries} * sizeof(Row) + 4;
    if (required > valid) {
        return fail(name + " returned a truncated table entries=" + std::to_string(entries) +
                    " required_bytes=" + std::to_string(required) + " valid_bytes=" + std::to_string(valid));
    }
    std::vector<Row> rows(entries);
    std::memcpy(rows.data(), reinterpret_cast<const unsigned char*>(buffer.data()) + 4, entries * sizeof(Row));
    return rows;
}

void sort_listeners(std::vector<TcpListenerRow>& rows) {
    std::sort(rows.begin(), rows.end(), [](const TcpListenerRow& a, const TcpListenerRow& b) {
        return std::tie(a.port, a.address, a.pid) < std::tie(b.port, b.address, b.pid);
    });
}

}  // namespace

Result<std::vector<MibTcprowOwnerPid>> read_tcp_owner_table() {
    return read_owner_table<MibTcprowOwnerPid>("GetExtendedTcpTable", query_ipv4);
}

Result<std::vector<platform::net::MibTcp6row2>> read_tcp6_owner_table() {
    return read_owner_table<platform::net::MibTcp6row2>("GetTcp6Table2", [](void* buffer, std::uint32_t* size) {
        return platform::net::get_tcp6_table2(buffer, size, false);
    });
}

Result<TcpListeners> list_tcp_listeners() {
    auto table = read_tcp_owner_table();
    if (!table) return table.failure();
    TcpListeners listeners;
    listeners.table_row_count = table->size();
    for (const auto& row : *table) {
        if (row.state != platform::net::kTcpStateListen) continue;
        listeners.rows.push_back({dotted(row.local_addr), row.owning_pid, host_port(row.local_port)});
    }
    sort_listeners(listeners.rows);
    return listeners;
}

Result<TcpListeners> list_tcp6_listeners() {
    auto table = read_tcp6_owner_table();
    if (!table) return table.failure();
    TcpListeners listeners;
    listeners.table_row_count = table->size();
    for (const auto& row : *table) {
        if (row.state != platform::net::kTcpStateListen) continue;
        listeners.rows.push_back({ip::format_ipv6(row.local_addr), row.owning_pid, host_port(row.local_port)});
    }
    sort_listeners(listeners.rows);
    return listeners;
}

}  // namespace pyrrox::kernel_process
