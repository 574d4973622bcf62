// The TCP owner table: every IPv4 TCP socket of this Linux machine (/proc/net/tcp)
// with the pid that holds it (found through the sockets' inodes in /proc/*/fd),
// followed by the rows a test added to network.json ("tcp").
#include "platform/tcp_table.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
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

// Socket inode -> the pid holding it (the lowest, when several share it).
std::map<unsigned long, std::uint32_t> socket_owners() {
    std::map<unsigned long, std::uint32_t> owners;
    DIR* proc = ::opendir("/proc");
    if (!proc) return owners;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(entry->d_name, &end, 10);
        if (*end != '\0' || pid == 0) continue;
        std::string fd_dir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (!fds) continue;  // another user's process: its sockets show with pid 0
        while (dirent* fd = ::readdir(fds)) {
            char target[64];
            std::string link = fd_dir + "/" + fd->d_name;
            ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            unsigned long inode = 0;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1) {
                auto [it, inserted] = owners.emplace(inode, static_cast<std::uint32_t>(pid));
                if (!inserted) it->second = std::min(it->second, static_cast<std::uint32_t>(pid));
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return owners;
}

std::vector<MibTcprowOwnerPid> linux_rows() {
    std::vector<MibTcprowOwnerPid> rows;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);  // the header
    auto owners = socket_owners();
    while (std::getline(in, line)) {
        unsigned slot = 0, local_addr = 0, local_port = 0, remote_addr = 0, remote_port = 0, state = 0, uid = 0;
        unsigned long tx = 0, rx = 0, inode = 0;
        unsigned timer = 0, retransmits = 0;
        unsigned long when = 0, timeout = 0;
        if (std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X %lX:%lX %X:%lX %X %u %lu %lu", &slot, &local_addr, &local_port,
                        &remote_addr, &remote_port, &state, &tx, &rx, &timer, &when, &retransmits, &uid, &timeout,
                        &inode) != 14) {
            continue;
        }
        // The kernel prints the address as the 32-bit word it keeps in network
        // order, read natively: the word as it lies in memory is what Windows gives.
        MibTcprowOwnerPid row{};
        row.state = windows_state(state);
        row.local_addr = local_addr;
        row.local_port = htons(static_cast<std::uint16_t>(local_port));
        row.remote_addr = state == 10 ? 0 : remote_addr;
        row.remote_port = state == 10 ? 0 : htons(static_cast<std::uint16_t>(remote_port));
        auto owner = owners.find(inode);
        row.owning_pid = inode != 0 && owner != owners.end() ? owner->second : 0;
        rows.push_back(row);
    }
    return rows;
}

std::uint32_t address_word(const std::string& text) {
    auto address = sim::parse_ip(text);
    std::uint32_t word = 0;
    if (address && address->family == kAfInet) std::memcpy(&word, address->address.data(), 4);
    return word;
}

std::vector<MibTcprowOwnerPid> added_rows(const nlohmann::json& network) {
    std::vector<MibTcprowOwnerPid> rows;
    for (const auto& r : network.value("tcp", nlohmann::json::array())) {
        MibTcprowOwnerPid row{};
        row.state = r.value("state", kTcpStateListen);
        row.local_addr = address_word(r.value("localAddress", "0.0.0.0"));
        row.local_port = htons(r.value("localPort", std::uint16_t{0}));
        row.remote_addr = address_word(r.value("remoteAddress", "0.0.0.0"));
        row.remote_port = htons(r.value("remotePort", std::uint16_t{0}));
        row.owning_pid = r.value("pid", 0u);
        rows.push_back(row);
    }
    return rows;
}

bool wanted(std::uint32_t table_class, const MibTcprowOwnerPid& row) {
    if (table_class == kTcpTableOwnerPidListener) return row.state == kTcpStateListen;
    if (table_class == kTcpTableOwnerPidConnections) return row.state != kTcpStateListen;
    return true;
}

auto sort_key(const MibTcprowOwnerPid& r) {
    return std::make_tuple(ntohl(r.local_addr), ntohs(static_cast<std::uint16_t>(r.local_port)), ntohl(r.remote_addr),
                           ntohs(static_cast<std::uint16_t>(r.remote_port)));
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
    if (passage->is(sim::FaultKind::Fail)) {
        if (passage->fault()->size) *size = *passage->fault()->size;
        return passage->fault()->status;
    }
    auto network = sim::read_network();
    if (!network) return 13;
    std::vector<MibTcprowOwnerPid> rows;
    if (!passage->is(sim::FaultKind::NoTable)) {
        for (const auto& row : linux_rows()) {
            if (wanted(table_class, row)) rows.push_back(row);
        }
        for (const auto& row : added_rows(*network)) {
            if (wanted(table_class, row)) rows.push_back(row);
        }
    }
    if (order) std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });
    const std::uint32_t needed = static_cast<std::uint32_t>(sizeof(std::uint32_t) + rows.size() * sizeof(MibTcprowOwnerPid));
    if (table == nullptr || *size < needed) {
        *size = needed;
        return kErrorInsufficientBuffer;
    }
    auto* out = static_cast<MibTcptableOwnerPid*>(table);
    out->num_entries = static_cast<std::uint32_t>(rows.size());
    std::memcpy(out->table, rows.data(), rows.size() * sizeof(MibTcprowOwnerPid));
    *size = needed;
    // Short: the count stands, the bytes handed back hold one row less.
    if (passage->is(sim::FaultKind::Short) && !rows.empty()) *size = needed - static_cast<std::uint32_t>(sizeof(MibTcprowOwnerPid));
    return kNoError;
}

}  // namespace pyrrox::platform::net
