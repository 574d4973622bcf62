// The TCP owner tables: every TCP socket of this Linux machine's network
// namespace (/proc/net/tcp and /proc/net/tcp6) with the pid that holds it
// (found through the sockets' inodes in /proc/<pid>/fd), followed by the rows
// a test added to network.json ("tcp", IPv4 and IPv6 alike). GetExtendedTcpTable
// and GetTcpTable2 show the IPv4 sockets, GetTcp6Table2 the IPv6 ones; all
// three read their rows here, in one form, and only lay them out differently.
#include "platform/tcp_table.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/win32_error.h"

namespace pyrrox::platform::net {
namespace {

// Linux's state numbers (include/net/tcp_states.h) to MIB_TCP_STATE.
std::uint32_t windows_state(unsigned linux_state) {
    switch (linux_state) {
        case 1: return kTcpStateEstab;
        case 2: return kTcpStateSynSent;
        case 3: return kTcpStateSynRcvd;
        case 4: return kTcpStateFinWait1;
        case 5: return kTcpStateFinWait2;
        case 6: return kTcpStateTimeWait;
        case 7: return kTcpStateClosed;
        case 8: return kTcpStateCloseWait;
        case 9: return kTcpStateLastAck;
        case 10: return kTcpStateListen;
        case 11: return kTcpStateClosing;
        default: return kTcpStateClosed;
    }
}

// One socket of either family as the tables list it: addresses as bytes in
// network order (an IPv4 address in the first four), ports in host order.
struct SocketRow {
    std::uint16_t family = kAfInet;
    std::array<std::uint8_t, 16> local{};
    std::uint32_t local_scope = 0;
    std::uint16_t local_port = 0;
    std::array<std::uint8_t, 16> remote{};
    std::uint32_t remote_scope = 0;
    std::uint16_t remote_port = 0;
    std::uint32_t state = kTcpStateClosed;
    std::uint32_t pid = 0;
};

// Where a socket was last seen held: the pid and the descriptor number.
struct SocketHolder {
    std::uint32_t pid = 0;
    std::string fd;
};

// What a descriptor link names: "socket:[<inode>]" gives the inode, else 0.
unsigned long linked_socket_inode(const std::string& link) {
    char target[64];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) != 1) return 0;
    return inode;
}

std::string namespace_link(const std::string& link) {
    char target[256];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Every socket held by a process of this process's network namespace (the
// lowest pid when several share one). The sockets of /proc/net/tcp belong to
// this namespace, and so, but for a descriptor carried across namespaces, do
// their holders: the processes of other namespaces are passed by unread.
std::map<unsigned long, SocketHolder> scan_socket_holders() {
    std::map<unsigned long, SocketHolder> holders;
    const std::string own_namespace = namespace_link("/proc/self/ns/net");
    DIR* proc = ::opendir("/proc");
    if (!proc) return holders;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (*end != '\0' || pid == 0) continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        if (!own_namespace.empty() && namespace_link(process + "/ns/net") != own_namespace) continue;
        const std::string fd_dir = process + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (!fds) continue;  // another user's process: its sockets show with pid 0
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            const unsigned long inode = linked_socket_inode(fd_dir + "/" + fd->d_name);
            if (inode == 0) continue;
            const auto holder = static_cast<std::uint32_t>(pid);
            auto [it, inserted] = holders.emplace(inode, SocketHolder{holder, fd->d_name});
            if (!inserted && holder < it->second.pid) it->second = SocketHolder{holder, fd->d_name};
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return holders;
}

// The holders the last scan found, kept between reads: a socket still held
// where it was seen costs one link read, and only a socket seen nowhere yet
// (or no longer where it was) makes the table scan the processes again. An
// idle machine's reads then touch no process but the sockets' own holders.
std::mutex g_socket_holders_mutex;
std::map<unsigned long, SocketHolder> g_socket_holders;

bool still_held(unsigned long inode, const SocketHolder& holder) {
    return linked_socket_inode("/proc/" + std::to_string(holder.pid) + "/fd/" + holder.fd) == inode;
}

// The pid holding each socket of `inodes` (the lowest, when several share one;
// 0 for one no process we can look into holds, as for TIME_WAIT). At most one
// scan of the processes per call.
std::map<unsigned long, std::uint32_t> socket_owners(const std::vector<unsigned long>& inodes) {
    std::map<unsigned long, std::uint32_t> owners;
    std::lock_guard lock(g_socket_holders_mutex);
    bool scanned = false;
    for (unsigned long inode : inodes) {
        auto known = g_socket_holders.find(inode);
        bool held = known != g_socket_holders.end() && (scanned || still_held(inode, known->second));
        if (!held && !scanned) {
            g_socket_holders = scan_socket_holders();
            scanned = true;
            known = g_socket_holders.find(inode);
            held = known != g_socket_holders.end();
        }
        owners[inode] = held ? known->second.pid : 0;
    }
    return owners;
}

// An address as procfs prints it: each 32-bit word the kernel keeps in
// network order, printed as the native number. Read back natively, the words
// lie in memory as Windows gives the address.
bool read_proc_address(const char* hex, std::size_t words, std::array<std::uint8_t, 16>& out) {
    for (std::size_t w = 0; w < words; ++w) {
        char digits[9] = {};
        std::memcpy(digits, hex + w * 8, 8);
        char* end = nullptr;
        const auto word = static_cast<std::uint32_t>(std::strtoul(digits, &end, 16));
        if (end != digits + 8) return false;
        std::memcpy(out.data() + w * 4, &word, 4);
    }
    return true;
}

// The sockets of one procfs table with their inodes (0 for a socket no file
// holds any more).
std::vector<std::pair<SocketRow, unsigned long>> proc_sockets(std::uint16_t family) {
    const bool v6 = family == kAfInet6;
    const std::size_t digits = v6 ? 32 : 8;
    std::vector<std::pair<SocketRow, unsigned long>> sockets;
    std::ifstream in(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        char local[33] = {}, remote[33] = {};
        unsigned slot = 0, local_port = 0, remote_port = 0, state = 0, uid = 0;
        unsigned long tx = 0, rx = 0, inode = 0;
        unsigned timer = 0, retransmits = 0;
        unsigned long when = 0, timeout = 0;
        if (std::sscanf(line.c_str(), " %u: %32[0-9A-Fa-f]:%4X %32[0-9A-Fa-f]:%4X %2X %lX:%lX %X:%lX %X %u %lu %lu",
                        &slot, local, &local_port, remote, &remote_port, &state, &tx, &rx, &timer, &when,
                        &retransmits, &uid, &timeout, &inode) != 14 ||
            std::strlen(local) != digits || std::strlen(remote) != digits) {
            continue;
        }
        SocketRow row;
        row.family = family;
        if (!read_proc_address(local, digits / 8, row.local) || !read_proc_address(remote, digits / 8, row.remote)) continue;
        row.state = windows_state(state);
        row.local_port = static_cast<std::uint16_t>(local_port);
        row.remote_port = static_cast<std::uint16_t>(remote_port);
        if (row.state == kTcpStateListen) {
            row.remote = {};
            row.remote_port = 0;
        }
        sockets.emplace_back(row, inode);
    }
    return sockets;
}

// Whether a row belongs to the table class (the GetTcpTable2 calls ask for all).
bool wanted(std::uint32_t table_class, const SocketRow& row) {
    if (table_class == kTcpTableOwnerPidListener) return row.state == kTcpStateListen;
    if (table_class == kTcpTableOwnerPidConnections) return row.state != kTcpStateListen;
    return true;
}

// This machine's sockets of the family the table class lists; with `owners`,
// each with the pid that holds it (a call that only asks for the size needs
// none, and the owners of sockets the class leaves out are not looked up).
std::vector<SocketRow> linux_rows(std::uint16_t family, std::uint32_t table_class, bool owners) {
    auto sockets = proc_sockets(family);
    std::erase_if(sockets, [&](const auto& socket) { return !wanted(table_class, socket.first); });
    std::vector<SocketRow> rows;
    rows.reserve(sockets.size());
    if (!owners) {
        for (const auto& [row, inode] : sockets) rows.push_back(row);
        return rows;
    }
    std::vector<unsigned long> inodes;
    for (const auto& [row, inode] : sockets) {
        if (inode != 0) inodes.push_back(inode);
    }
    const auto found = socket_owners(inodes);
    for (auto& [row, inode] : sockets) {
        if (inode != 0) row.pid = found.at(inode);
        rows.push_back(row);
    }
    return rows;
}

// The rows of network.json's "tcp" list whose local address is of the family
// (absent: 0.0.0.0); a remote address of the other family reads as zero.
std::vector<SocketRow> added_rows(const nlohmann::json& network, std::uint16_t family) {
    std::vector<SocketRow> rows;
    for (const auto& r : network.value("tcp", nlohmann::json::array())) {
        auto local = sim::parse_ip(r.value("localAddress", "0.0.0.0"));
        if (!local || local->family != family) continue;
        SocketRow row;
        row.family = family;
        row.local = local->address;
        row.local_scope = r.value("localScopeId", 0u);
        row.local_port = r.value("localPort", std::uint16_t{0});
        if (auto remote = sim::parse_ip(r.value("remoteAddress", family == kAfInet ? "0.0.0.0" : "::"));
            remote && remote->family == family) {
            row.remote = remote->address;
        }
        row.remote_scope = r.value("remoteScopeId", 0u);
        row.remote_port = r.value("remotePort", std::uint16_t{0});
        row.state = r.value("state", kTcpStateListen);
        row.pid = r.value("pid", 0u);
        rows.push_back(row);
    }
    return rows;
}

// Every row a table of the family and class shows: the machine's sockets, then the added rows.
Result<std::vector<SocketRow>> table_rows(const sim::CallPassage& passage, std::uint16_t family,
                                          std::uint32_t table_class, bool owners) {
    auto network = sim::read_network();
    if (!network) return network.failure();
    std::vector<SocketRow> rows;
    if (passage.is(sim::FaultKind::NoTable)) return rows;
    rows = linux_rows(family, table_class, owners);
    for (const auto& row : added_rows(*network, family)) {
        if (wanted(table_class, row)) rows.push_back(row);
    }
    return rows;
}

void sort_rows(std::vector<SocketRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const SocketRow& a, const SocketRow& b) {
        return std::tie(a.local, a.local_port, a.remote, a.remote_port) <
               std::tie(b.local, b.local_port, b.remote, b.remote_port);
    });
}

std::uint32_t ipv4_word(const std::array<std::uint8_t, 16>& address) {
    std::uint32_t word = 0;
    std::memcpy(&word, address.data(), 4);
    return word;
}

std::uint32_t port_field(std::uint16_t port) { return htons(port); }

MibTcprowOwnerPid owner_pid_row(const SocketRow& r) {
    return {r.state, ipv4_word(r.local), port_field(r.local_port), ipv4_word(r.remote), port_field(r.remote_port), r.pid};
}

MibTcprow2 row2(const SocketRow& r) {
    return {r.state,    ipv4_word(r.local), port_field(r.local_port), ipv4_word(r.remote), port_field(r.remote_port),
            r.pid,      kTcpConnectionOffloadStateInHost};
}

MibTcp6row2 row6(const SocketRow& r) {
    return {r.local,       r.local_scope, port_field(r.local_port), r.remote, r.remote_scope, port_field(r.remote_port),
            r.state,       r.pid,         kTcpConnectionOffloadStateInHost};
}

// The buffer protocol of the three calls: 122 with the needed size when there
// is no buffer or it is too small; else the count and the rows, and the size
// handed back. A fired `short` makes the count say one row more than follows.
template <class Row>
std::uint32_t hand_back(void* table, std::uint32_t* size, const std::vector<Row>& rows, const sim::CallPassage& passage) {
    const std::uint64_t needed = sizeof(std::uint32_t) + rows.size() * sizeof(Row);
    if (needed > UINT32_MAX) return kErrorNotEnoughMemory;
    if (table == nullptr || *size < needed) {
        *size = static_cast<std::uint32_t>(needed);
        return kErrorInsufficientBuffer;
    }
    auto* bytes = static_cast<std::uint8_t*>(table);
    std::uint32_t count = static_cast<std::uint32_t>(rows.size());
    if (passage.is(sim::FaultKind::Short)) ++count;
    std::memcpy(bytes, &count, sizeof count);
    if (!rows.empty()) std::memcpy(bytes + sizeof count, rows.data(), rows.size() * sizeof(Row));
    *size = static_cast<std::uint32_t>(needed);
    return kNoError;
}

// A fired `fail`: its status, and the size it reports when it gives one.
std::optional<std::uint32_t> injected_failure(const sim::CallPassage& passage, std::uint32_t* size) {
    if (!passage.is(sim::FaultKind::Fail)) return std::nullopt;
    if (passage.fault()->size) *size = *passage.fault()->size;
    return passage.fault()->status;
}

template <class Row>
std::uint32_t read_table2(std::string_view call, std::uint16_t family, Row (*lay_out)(const SocketRow&), void* table,
                          std::uint32_t* size, bool order) {
    if (size == nullptr) return kErrorInvalidParameter;
    auto passage = sim::enter_call(call, std::to_string(family));
    if (!passage) return 13;
    if (auto status = injected_failure(*passage, size)) return *status;
    auto rows = table_rows(*passage, family, kTcpTableOwnerPidAll, table != nullptr);
    if (!rows) return 13;
    if (order) sort_rows(*rows);
    std::vector<Row> laid_out;
    laid_out.reserve(rows->size());
    for (const auto& row : *rows) laid_out.push_back(lay_out(row));
    return hand_back(table, size, laid_out, *passage);
}

}  // namespace

std::uint32_t get_extended_tcp_table(void* table, std::uint32_t* size, bool order, std::uint32_t family,
                                     std::uint32_t table_class, std::uint32_t reserved) {
    if (size == nullptr || reserved != 0 || family != kAfInet ||
        (table_class != kTcpTableOwnerPidListener && table_class != kTcpTableOwnerPidConnections &&
         table_class != kTcpTableOwnerPidAll)) {
        return kErrorInvalidParameter;
    }
    auto passage = sim::enter_call("GetExtendedTcpTable", std::to_string(family));
    if (!passage) return 13;
    if (auto status = injected_failure(*passage, size)) return *status;
    auto rows = table_rows(*passage, kAfInet, table_class, table != nullptr);
    if (!rows) return 13;
    if (order) sort_rows(*rows);
    std::vector<MibTcprowOwnerPid> laid_out;
    laid_out.reserve(rows->size());
    for (const auto& row : *rows) laid_out.push_back(owner_pid_row(row));
    return hand_back(table, size, laid_out, *passage);
}

std::uint32_t get_tcp_table2(void* table, std::uint32_t* size, bool order) {
    return read_table2("GetTcpTable2", kAfInet, &row2, table, size, order);
}

std::uint32_t get_tcp6_table2(void* table, std::uint32_t* size, bool order) {
    return read_table2("GetTcp6Table2", kAfInet6, &row6, table, size, order);
}

}  // namespace pyrrox::platform::net
