/*
 * Checks the simulated Windows TCP tables against real sockets of the test process, rows written
 * into the machine's network state, and injected faults. The readers follow the Windows size
 * protocol: ask with no buffer, allocate what was reported plus some slack, ask again, then check
 * that the returned size matches the row count. Rows carry ports and addresses in network byte
 * order, while the socket helpers and the JSON state hold ports in host order, so comparisons
 * convert with htons or htonl. The fault tests call the table functions directly, because the
 * readers' own checks would reject the deliberately inconsistent answers.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/tcp_table.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::platform::net {
namespace {

using pyrrox::testing::TempMachine;
namespace sim = pyrrox::platform::sim;

// A listener on 127.0.0.1 at a port the system picks; closed when dropped.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // The zeroed address asks for port 0, which lets the system choose a free one; getsockname
        // then overwrites the address with the port actually given. The order matters, since the
        // port is not known before bind.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
        }
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Reads the table through the size protocol: the first call learns the size.
std::vector<MibTcprowOwnerPid> read_table(std::uint32_t table_class, std::uint32_t* first_status = nullptr) {
    // A null buffer with size 0 cannot hold even the row count, so this call is expected to fail
    // and to leave the needed size here.
    std::uint32_t size = 0;
    std::uint32_t status = get_extended_tcp_table(nullptr, &size, true, kAfInet, table_class, 0);
    if (first_status) *first_status = status;
    std::vector<std::uint8_t> buffer(size + 10 * sizeof(MibTcprowOwnerPid));  // room for sockets opened meanwhile
    size = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(get_extended_tcp_table(buffer.data(), &size, true, kAfInet, table_class, 0), kNoError);
    auto* table = reinterpret_cast<MibTcptableOwnerPid*>(buffer.data());
    // On success the size is rewritten from the buffer's capacity to the bytes used: a 4-byte
    // count and the rows, without the slack.
    EXPECT_EQ(size, sizeof(std::uint32_t) + table->num_entries * sizeof(MibTcprowOwnerPid));
    // The rows are copied out because the table lies inside the local buffer, which ends with this
    // function.
    return {table->table, table->table + table->num_entries};
}

TEST(SimTcpTable, ARealListenerShowsWithItsOwner) {
    TempMachine machine;
    Listener listener;
    std::uint32_t first = 0;
    auto rows = read_table(kTcpTableOwnerPidListener, &first);
    EXPECT_EQ(first, kErrorInsufficientBuffer);
    // Points into rows, so rows must stay alive and unchanged while it is used.
    const MibTcprowOwnerPid* found = nullptr;
    for (const auto& row : rows) {
        if (row.local_port == htons(listener.port) && row.local_addr == htonl(INADDR_LOOPBACK)) found = &row;
        // The listener class must hold nothing but listening sockets, whichever process owns them.
        EXPECT_EQ(row.state, kTcpStateListen);
    }
    ASSERT_NE(found, nullptr) << "listener on port " << listener.port << " not in the table";
    EXPECT_EQ(found->owning_pid, static_cast<std::uint32_t>(::getpid()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&found->local_addr);
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_EQ(found->remote_addr, 0u);

    // An accepted connection shows on both ends with this process as owner.
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(listener.port);
    // The kernel completes the connection from the listen backlog, so connect returns before
    // accept is called and one thread can play both ends.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int accepted = ::accept(listener.fd, nullptr, nullptr);
    int established = 0;
    for (const auto& row : read_table(kTcpTableOwnerPidConnections)) {
        // The accepted end has the listener's port as its local port and the client end has it as
        // its remote port. Testing both finds the pair, and the state check leaves out the
        // listener itself.
        if (row.state == kTcpStateEstab && (row.local_port == htons(listener.port) || row.remote_port == htons(listener.port))) {
            EXPECT_EQ(row.owning_pid, static_cast<std::uint32_t>(::getpid()));
            ++established;
        }
    }
    EXPECT_EQ(established, 2);
    ::close(accepted);
    ::close(client);
}

TEST(SimTcpTable, RowsATestAddsAndItsFaults) {
    TempMachine machine;
    ASSERT_TRUE(sim::change_network([](nlohmann::json& n) {
        // 22109 is written here in host order and must come out of the table as htons(22109).
        n["tcp"] = {{{"state", kTcpStateListen}, {"localAddress", "127.0.0.1"}, {"localPort", 22109}, {"pid", 4242}}};
        return true;
    }));
    bool found = false;
    for (const auto& row : read_table(kTcpTableOwnerPidAll)) {
        found = found || (row.owning_pid == 4242 && row.local_port == htons(22109) && row.state == kTcpStateListen);
    }
    EXPECT_TRUE(found);

    sim::FaultSpec spec;
    spec.call = "GetExtendedTcpTable";
    spec.kind = sim::FaultKind::Short;
    spec.nth(1);
    ASSERT_TRUE(sim::add_fault(spec));
    // One MiB is ample for the table, so a complaint about the buffer below comes from the fault
    // and not from a real shortage.
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(get_extended_tcp_table(buffer.data(), &size, false, kAfInet, kTcpTableOwnerPidAll, 0), kNoError);
    auto* table = reinterpret_cast<MibTcptableOwnerPid*>(buffer.data());
    // The call reports success, yet the count promises more rows than the returned size covers. A
    // caller that trusts the count alone would read past the data.
    EXPECT_LT(size, sizeof(std::uint32_t) + table->num_entries * sizeof(MibTcprowOwnerPid));

    spec.kind = sim::FaultKind::Fail;
    spec.status = kErrorInsufficientBuffer;
    spec.size = 28;
    ASSERT_TRUE(sim::add_fault(spec));
    // The previous call replaced the capacity with the bytes it used, so it has to be set again.
    size = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(get_extended_tcp_table(buffer.data(), &size, false, kAfInet, kTcpTableOwnerPidAll, 0), kErrorInsufficientBuffer);
    // The fault's size is passed back as it is, even though the caller's buffer is far larger.
    EXPECT_EQ(size, 28u);
    // The family is checked as well: asking this call for kAfInet6 is an invalid parameter, and
    // the IPv6 rows are read through get_tcp6_table2 below.
    EXPECT_EQ(get_extended_tcp_table(buffer.data(), &size, false, kAfInet6, kTcpTableOwnerPidAll, 0), kErrorInvalidParameter);
}

// An IPv6 listener at a port the system picks, bound to `address`
// (IPv6-only, so it shows in the IPv6 table alone); closed when dropped.
struct Ipv6Listener {
    int fd = -1;
    std::uint16_t port = 0;
    explicit Ipv6Listener(const char* address) {
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address, &a.sin6_addr);
        socklen_t length = sizeof a;
        // As in Listener, port 0 leaves the choice to the system and getsockname reads it back.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
            ADD_FAILURE() << "cannot listen on " << address;
        }
        port = ntohs(a.sin6_port);
    }
    ~Ipv6Listener() { ::close(fd); }
};

// One of the two tables of the second generation through its size protocol.
template <class Row>
std::vector<Row> read_owner_table2_rows(std::uint32_t (*call)(void*, std::uint32_t*, bool), std::uint32_t* first_status = nullptr) {
    std::uint32_t size = 0;
    std::uint32_t status = call(nullptr, &size, true);
    if (first_status) *first_status = status;
    std::vector<std::uint8_t> buffer(size + 10 * sizeof(Row));
    size = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(call(buffer.data(), &size, true), kNoError);
    std::uint32_t count = 0;
    // Reading the count and rows by memcpy lets one template serve both row types without casting
    // the byte buffer to a table type.
    std::memcpy(&count, buffer.data(), sizeof count);
    EXPECT_EQ(size, sizeof(std::uint32_t) + count * sizeof(Row));
    std::vector<Row> rows(count);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count != 0) std::memcpy(rows.data(), buffer.data() + sizeof count, count * sizeof(Row));
    return rows;
}

std::array<std::uint8_t, 16> v6_bytes(const char* text) {
    // Starts as all zeros and is filled in network order, the order the rows use, so arrays
    // compare directly; "::" gives sixteen zero bytes.
    std::array<std::uint8_t, 16> bytes{};
    ::inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

TEST(SimTcpTable2, EachFamilyShowsItsOwnSocketsWithTheirOwners) {
    TempMachine machine;
    Listener v4;
    Ipv6Listener v6("::1");
    std::uint32_t first = 0;
    const auto rows6 = read_owner_table2_rows<MibTcp6row2>(&get_tcp6_table2, &first);
    EXPECT_EQ(first, kErrorInsufficientBuffer);
    const MibTcp6row2* found6 = nullptr;
    for (const auto& row : rows6) {
        // Checked on every row, not just the one searched for, so a socket listed under the wrong
        // family fails the test.
        EXPECT_NE(row.local_port, htons(v4.port)) << "an IPv4 socket in the IPv6 table";
        if (row.local_port == htons(v6.port)) found6 = &row;
    }
    ASSERT_NE(found6, nullptr) << "listener on [::1]:" << v6.port << " not in the IPv6 table";
    EXPECT_EQ(found6->local_addr, v6_bytes("::1"));
    EXPECT_EQ(found6->state, kTcpStateListen);
    EXPECT_EQ(found6->owning_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(found6->remote_addr, v6_bytes("::"));
    EXPECT_EQ(found6->offload_state, kTcpConnectionOffloadStateInHost);

    const auto rows4 = read_owner_table2_rows<MibTcprow2>(&get_tcp_table2);
    const MibTcprow2* found4 = nullptr;
    for (const auto& row : rows4) {
        EXPECT_NE(row.local_port, htons(v6.port)) << "an IPv6 socket in the IPv4 table";
        if (row.local_port == htons(v4.port)) found4 = &row;
    }
    ASSERT_NE(found4, nullptr);
    EXPECT_EQ(found4->local_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(found4->owning_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(found4->state, kTcpStateListen);
}

TEST(SimTcpTable2, AddedRowsGoToTheTableOfTheirFamilyAndFaultsShapeBoth) {
    TempMachine machine;
    ASSERT_TRUE(sim::change_network([](nlohmann::json& n) {
        // The pids 41, 42 and 43 mark the rows for the search below. The first two give no state
        // and must come out as listening. The second is an IPv4 address in its IPv6-mapped form,
        // which belongs in the IPv6 table because the way the address is written decides the
        // family.
        n["tcp"] = {{{"localAddress", "127.0.0.1"}, {"localPort", 22110}, {"pid", 41}},
                    {{"localAddress", "::ffff:127.0.0.1"}, {"localPort", 22110}, {"pid", 42}, {"localScopeId", 3}},
                    {{"state", kTcpStateEstab}, {"localAddress", "::1"}, {"localPort", 50000},
                     {"remoteAddress", "::1"}, {"remotePort", 22110}, {"pid", 43}}};
        return true;
    }));
    // Generic over the row type, so the same count works on both tables; real sockets of the host
    // may be listed too, which is why rows are counted by pid and not in total.
    auto count_pid = [](const auto& rows, std::uint32_t pid) {
        return std::count_if(rows.begin(), rows.end(), [&](const auto& row) { return row.owning_pid == pid; });
    };
    const auto rows4 = read_owner_table2_rows<MibTcprow2>(&get_tcp_table2);
    const auto rows6 = read_owner_table2_rows<MibTcp6row2>(&get_tcp6_table2);
    EXPECT_EQ(count_pid(rows4, 41), 1);
    EXPECT_EQ(count_pid(rows4, 42) + count_pid(rows4, 43), 0);
    EXPECT_EQ(count_pid(rows6, 41), 0);
    ASSERT_EQ(count_pid(rows6, 42), 1);
    ASSERT_EQ(count_pid(rows6, 43), 1);
    for (const auto& row : rows6) {
        if (row.owning_pid == 42) {
            EXPECT_EQ(row.local_addr, v6_bytes("::ffff:127.0.0.1"));
            EXPECT_EQ(row.local_scope_id, 3u);
            EXPECT_EQ(row.local_port, htons(22110));
            EXPECT_EQ(row.state, kTcpStateListen);
        }
        if (row.owning_pid == 43) {
            EXPECT_EQ(row.remote_addr, v6_bytes("::1"));
            EXPECT_EQ(row.remote_port, htons(22110));
            EXPECT_EQ(row.state, kTcpStateEstab);
        }
    }

    // Faults: a reported size, a count one row longer than the rows, no table.
    auto add = [](const char* call, sim::FaultKind kind, std::uint32_t status = 0, std::optional<std::uint32_t> size = {}) {
        sim::FaultSpec spec;
        spec.call = call;
        spec.kind = kind;
        spec.status = status;
        spec.size = size;
        spec.nth(1);
        // A failed ASSERT leaves only this lambda, so the test itself would go on without the
        // fault.
        ASSERT_TRUE(sim::add_fault(spec));
    };
    // 65536 elements of 8 bytes give 512 KiB, aligned for the rows; the sizes below multiply by 8
    // because the calls count bytes.
    std::vector<std::uint64_t> buffer(1 << 16);
    std::uint32_t size = 0;
    add("GetTcp6Table2", sim::FaultKind::Fail, kErrorInsufficientBuffer, 5000000);
    EXPECT_EQ(get_tcp6_table2(nullptr, &size, false), kErrorInsufficientBuffer);
    // A null buffer is refused for its size even without a fault, so it is the reported 5000000
    // that shows the fault took effect.
    EXPECT_EQ(size, 5000000u);

    add("GetTcpTable2", sim::FaultKind::Short);
    size = static_cast<std::uint32_t>(buffer.size() * 8);
    ASSERT_EQ(get_tcp_table2(buffer.data(), &size, false), kNoError);
    std::uint32_t count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    // The size falls exactly one row short of the count: with a count of 5, it covers the 4-byte
    // count and 4 rows.
    EXPECT_EQ(size + sizeof(MibTcprow2), sizeof(std::uint32_t) + count * sizeof(MibTcprow2));

    add("GetTcp6Table2", sim::FaultKind::NoTable);
    size = static_cast<std::uint32_t>(buffer.size() * 8);
    ASSERT_EQ(get_tcp6_table2(buffer.data(), &size, false), kNoError);
    std::memcpy(&count, buffer.data(), sizeof count);
    // Here success comes with an empty table: a count of zero and a size of just those 4 bytes.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, sizeof(std::uint32_t));
    // Without a size pointer there is nowhere to read the capacity or report the need, so the call
    // is refused even with a good buffer.
    EXPECT_EQ(get_tcp_table2(buffer.data(), nullptr, false), kErrorInvalidParameter);
}

TEST(SimTcpTable2, TheToolAddsAndListsRowsOfBothFamilies) {
    TempMachine machine;
    // Each run is a new process given the machine's environment, so the rows added by one run must
    // be kept in the machine for the later list to show them.
    auto run = [&](std::vector<std::string> args) {
        return pyrrox::testing::run_process(pyrrox::testing::pyrrox_sim_executable(), args, machine.environment());
    };
    ASSERT_EQ(run({"tcp", "add", "listen", "[::]:22110", "--pid", "4242"}).exit_code, 0);
    ASSERT_EQ(run({"tcp", "add", "established", "[fe80::1]:50000", "[fe80::2]:443", "--pid", "4243"}).exit_code, 0);
    ASSERT_EQ(run({"tcp", "add", "listen", "0.0.0.0:22110", "--pid", "4244"}).exit_code, 0);
    // Three malformed calls: an IPv6 address without brackets, where the port cannot be told from
    // the last group; an IPv4 address inside brackets; and a connection whose ends are of
    // different families. Each must end with exit code 2.
    for (std::vector<std::string> bad : {std::vector<std::string>{"tcp", "add", "listen", "::1:22110", "--pid", "1"},
                                         {"tcp", "add", "listen", "[127.0.0.1]:22110", "--pid", "1"},
                                         {"tcp", "add", "established", "[::1]:1", "127.0.0.1:2", "--pid", "1"}}) {
        EXPECT_EQ(run(bad).exit_code, 2) << bad[3];
    }
    auto listed = run({"tcp", "list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // State 2 is listening and 5 is established in the Windows numbering. A listener has no peer,
    // so its remote end prints as the zero address of its family with port 0.
    EXPECT_NE(listed.out.find("state 2  [::]:22110  [::]:0  pid 4242\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("state 5  [fe80::1]:50000  [fe80::2]:443  pid 4243\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("state 2  0.0.0.0:22110  0.0.0.0:0  pid 4244\n"), std::string::npos) << listed.out;
    // Pid 4244 was added last but is listed before 4242, so the order follows the family and not
    // the time of adding.
    EXPECT_LT(listed.out.find("pid 4244"), listed.out.find("pid 4242")) << "IPv4 rows come first";
}

}  // namespace
}  // namespace pyrrox::platform::net
