#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/tcp_table.h"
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
    std::uint32_t size = 0;
    std::uint32_t status = get_extended_tcp_table(nullptr, &size, true, kAfInet, table_class, 0);
    if (first_status) *first_status = status;
    std::vector<std::uint8_t> buffer(size + 10 * sizeof(MibTcprowOwnerPid));  // room for sockets opened meanwhile
    size = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(get_extended_tcp_table(buffer.data(), &size, true, kAfInet, table_class, 0), kNoError);
    auto* table = reinterpret_cast<MibTcptableOwnerPid*>(buffer.data());
    EXPECT_EQ(size, sizeof(std::uint32_t) + table->num_entries * sizeof(MibTcprowOwnerPid));
    return {table->table, table->table + table->num_entries};
}

TEST(SimTcpTable, ARealListenerShowsWithItsOwner) {
    TempMachine machine;
    Listener listener;
    std::uint32_t first = 0;
    auto rows = read_table(kTcpTableOwnerPidListener, &first);
    EXPECT_EQ(first, kErrorInsufficientBuffer);
    const MibTcprowOwnerPid* found = nullptr;
    for (const auto& row : rows) {
        if (row.local_port == htons(listener.port) && row.local_addr == htonl(INADDR_LOOPBACK)) found = &row;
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
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int accepted = ::accept(listener.fd, nullptr, nullptr);
    int established = 0;
    for (const auto& row : read_table(kTcpTableOwnerPidConnections)) {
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
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(get_extended_tcp_table(buffer.data(), &size, false, kAfInet, kTcpTableOwnerPidAll, 0), kNoError);
    auto* table = reinterpret_cast<MibTcptableOwnerPid*>(buffer.data());
    EXPECT_LT(size, sizeof(std::uint32_t) + table->num_entries * sizeof(MibTcprowOwnerPid));

    spec.kind = sim::FaultKind::Fail;
    spec.status = kErrorInsufficientBuffer;
    spec.size = 28;
    ASSERT_TRUE(sim::add_fault(spec));
    size = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(get_extended_tcp_table(buffer.data(), &size, false, kAfInet, kTcpTableOwnerPidAll, 0), kErrorInsufficientBuffer);
    EXPECT_EQ(size, 28u);
    EXPECT_EQ(get_extended_tcp_table(buffer.data(), &size, false, kAfInet6, kTcpTableOwnerPidAll, 0), kErrorInvalidParameter);
}

}  // namespace
}  // namespace pyrrox::platform::net
