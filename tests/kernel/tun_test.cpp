// The TUN inbound on a temporary simulated machine: what the kernel creates,
// read back through the machine's IP Helper calls, and what is left after a
// clean end, a kill, and a kill on a machine that keeps adapters.
#include <csignal>

#include <gtest/gtest.h>

#include "kernel/kernel_harness.h"
#include "platform/ip_helper.h"
#include "platform/sim/network_state.h"
#include "support/flow_client.h"
#include "support/temp_machine.h"

#include <httplib.h>

namespace pyrrox::testing {
namespace {

namespace net = platform::net;
using Interval = std::pair<std::uint64_t, std::uint64_t>;

const std::vector<std::string> kExcluded = {"10.0.0.0/8",     "127.0.0.0/8",    "169.254.0.0/16",
                                            "172.16.0.0/12",  "192.168.0.0/16", "203.0.113.7/32"};

Document tun_run_document(const TempDir& dir, std::uint16_t socks) {
    return direct_tun_document(dir, socks, "Pyrrox TUN", kExcluded);
}

std::optional<net::NetLuid> tun_luid() {
    net::NetLuid luid = 0;
    if (net::convert_interface_alias_to_luid(u"Pyrrox TUN", &luid) != net::kNoError) return std::nullopt;
    return luid;
}

// The routes of `family` whose next hop is `gateway`: "prefix/len on index".
std::vector<net::MibIpforwardRow2> routes_via(std::uint16_t family, const std::string& gateway) {
    net::MibTable<net::MibIpforwardRow2>* table = nullptr;
    EXPECT_EQ(net::get_ip_forward_table2(family, &table), net::kNoError);
    std::vector<net::MibIpforwardRow2> out;
    if (table == nullptr) return out;
    for (const auto& row : table->table) {
        if (platform::sim::ip_text(row.next_hop) == gateway) out.push_back(row);
    }
    net::free_mib_table(table);
    return out;
}

std::vector<std::string> tun_addresses(net::NetLuid luid) {
    net::MibTable<net::MibUnicastIpAddressRow>* table = nullptr;
    EXPECT_EQ(net::get_unicast_ip_address_table(net::kAfUnspec, &table), net::kNoError);
    std::vector<std::string> out;
    if (table == nullptr) return out;
    for (const auto& row : table->table) {
        if (row.interface_luid == luid) {
            out.push_back(platform::sim::ip_text(row.address) + "/" + std::to_string(row.on_link_prefix_length));
        }
    }
    net::free_mib_table(table);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> tun_dns_servers(net::NetLuid luid) {
    std::uint32_t size = 0;
    net::get_adapters_addresses(net::kAfUnspec, 0, nullptr, nullptr, &size);
    std::vector<std::uint64_t> storage(size / 8 + 1);
    auto* head = reinterpret_cast<net::IpAdapterAddresses*>(storage.data());
    std::vector<std::string> out;
    if (net::get_adapters_addresses(net::kAfUnspec, 0, nullptr, head, &size) != net::kNoError) return out;
    for (auto* adapter = head; adapter; adapter = adapter->next) {
        if (adapter->luid != luid) continue;
        for (auto* dns = adapter->first_dns_server_address; dns; dns = dns->next) {
            out.push_back(platform::sim::ip_text(*dns->address.lp_sockaddr));
        }
    }
    return out;
}

Interval ipv4_interval(const std::string& text) {
    auto slash = text.find('/');
    auto address = platform::sim::parse_ip(text.substr(0, slash));
    int length = std::stoi(text.substr(slash + 1));
    std::uint64_t base = 0;
    for (int i = 0; i < 4; ++i) base = (base << 8) | address->address[static_cast<std::size_t>(i)];
    std::uint64_t size = std::uint64_t(1) << (32 - length);
    return {base & ~(size - 1), (base & ~(size - 1)) + size - 1};
}

// The whole IPv4 space less the exclusions, as sorted disjoint intervals.
std::vector<Interval> required_ipv4() {
    std::vector<Interval> cuts;
    for (const auto& text : kExcluded) cuts.push_back(ipv4_interval(text));
    std::sort(cuts.begin(), cuts.end());
    std::vector<Interval> out;
    std::uint64_t next = 0;
    for (const auto& [first, last] : cuts) {
        if (first > next) out.push_back({next, first - 1});
        next = std::max(next, last + 1);
    }
    if (next <= 0xFFFFFFFFull) out.push_back({next, 0xFFFFFFFFull});
    return out;
}

// The routes as sorted intervals, adjacent ones joined; overlapping ones fail.
std::vector<Interval> union_of(const std::vector<net::MibIpforwardRow2>& routes) {
    std::vector<Interval> pieces;
    for (const auto& row : routes) {
        pieces.push_back(ipv4_interval(platform::sim::ip_text(row.destination_prefix.prefix) + "/" +
                                       std::to_string(row.destination_prefix.prefix_length)));
    }
    std::sort(pieces.begin(), pieces.end());
    std::vector<Interval> out;
    for (const auto& piece : pieces) {
        if (!out.empty()) {
            EXPECT_GT(piece.first, out.back().second) << "overlapping routes";
        }
        if (!out.empty() && piece.first == out.back().second + 1) {
            out.back().second = piece.second;
        } else {
            out.push_back(piece);
        }
    }
    return out;
}

void expect_nothing_left() {
    EXPECT_FALSE(tun_luid().has_value());
    EXPECT_TRUE(routes_via(net::kAfInet, "172.19.0.2").empty());
    EXPECT_TRUE(routes_via(net::kAfInet6, "fdfe:dcba:9876::2").empty());
}

TEST(KernelTun, ElevatedRunCreatesExactlyTheAdapterAndRoutesAndSigtermRemovesThem) {
    TempMachine machine;
    TempDir dir;
    std::uint16_t socks = free_port();
    RunningKernel kernel(dir, tun_run_document(dir, socks), socks, machine.elevated_environment());

    auto luid = tun_luid();
    ASSERT_TRUE(luid.has_value()) << kernel.err();
    net::MibIfRow2 row;
    row.interface_luid = *luid;
    ASSERT_EQ(net::get_if_entry2(&row), net::kNoError);
    EXPECT_EQ(row.type, net::kIfTypePropVirtual);
    EXPECT_EQ(row.mtu, 9000u);
    EXPECT_EQ(row.oper_status, net::kIfOperStatusUp);
    // MD5("wintunPyrrox TUN") in Windows' GUID layout.
    EXPECT_EQ(row.interface_guid.data1, 0x5bc0a31au);
    EXPECT_EQ(row.interface_guid.data2, 0x561e);
    EXPECT_EQ(row.interface_guid.data3, 0x7cd1);
    EXPECT_EQ(row.interface_guid.data4, (std::array<std::uint8_t, 8>{0x6c, 0x22, 0x36, 0x8c, 0xe9, 0xdc, 0x8e, 0x4e}));

    EXPECT_EQ(tun_addresses(*luid), (std::vector<std::string>{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
    std::vector<std::string> dns = tun_dns_servers(*luid);
    std::sort(dns.begin(), dns.end());
    EXPECT_EQ(dns, (std::vector<std::string>{"172.19.0.2", "fdfe:dcba:9876::2"}));

    auto ipv4 = routes_via(net::kAfInet, "172.19.0.2");
    for (const auto& route : ipv4) {
        EXPECT_EQ(route.interface_luid, *luid);
        EXPECT_EQ(route.protocol, net::kProtoNetMgmt);
        EXPECT_EQ(route.origin, net::kRouteOriginManual);
    }
    EXPECT_EQ(union_of(ipv4), required_ipv4());
    std::vector<std::string> ipv6;
    for (const auto& route : routes_via(net::kAfInet6, "fdfe:dcba:9876::2")) {
        ipv6.push_back(platform::sim::ip_text(route.destination_prefix.prefix) + "/" +
                       std::to_string(route.destination_prefix.prefix_length));
    }
    std::sort(ipv6.begin(), ipv6.end());
    EXPECT_EQ(ipv6, (std::vector<std::string>{"8000::/1", "::/1"}));

    EXPECT_EQ(kernel.stop(), 0);
    expect_nothing_left();
}

TEST(KernelTun, FlowsOnTheTunInboundAreListedAsTun) {
    TempMachine machine;
    TempDir dir;
    std::uint16_t socks = free_port(), api = free_port();
    Document document = tun_run_document(dir, socks);
    document["experimental"] = {{"clash_api", {{"external_controller", "127.0.0.1:" + std::to_string(api)}}}};
    std::string socket_path = (dir.path() / "flows.sock").string();
    Environment env = machine.elevated_environment();
    env.emplace_back("PYRROX_KERNEL_FLOW_SOCKET", socket_path);
    RunningKernel kernel(dir, document, api, env);
    FlowClient flows(socket_path);
    auto opened = flows.open("tun-in", "tcp", "172.19.0.1:50123", "198.51.100.20:443");
    ASSERT_EQ(opened["outcome"], "route") << opened.dump();
    httplib::Client client("127.0.0.1", api);
    auto listed = nlohmann::json::parse(client.Get("/connections")->body)["connections"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["metadata"]["type"], "tun/tun-in");
    EXPECT_EQ(listed[0]["chains"], nlohmann::json({"direct"}));
    EXPECT_EQ(kernel.stop(), 0);
    EXPECT_NE(kernel.log().find("inbound/tun[tun-in]: inbound connection to 198.51.100.20:443"), std::string::npos);
}

TEST(KernelTun, KilledKernelLeavesNothingUnlessTheMachineKeepsAdapters) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent);
        TempMachine machine;
        if (persistent) {
            ASSERT_TRUE(platform::sim::change_network([](nlohmann::json& network) {
                network["tunAdapterLifetime"] = "persistent";
                return true;
            }));
        }
        TempDir dir;
        std::uint16_t socks = free_port();
        RunningKernel kernel(dir, tun_run_document(dir, socks), socks, machine.elevated_environment());
        kernel.process().signal(SIGKILL);
        EXPECT_EQ(kernel.process().wait(), 128 + SIGKILL);
        if (persistent) {
            EXPECT_TRUE(tun_luid().has_value());
            EXPECT_FALSE(routes_via(net::kAfInet, "172.19.0.2").empty());
        } else {
            expect_nothing_left();
        }
    }
}

TEST(KernelTun, WithoutElevationTheStartFailsAndNothingIsCreated) {
    TempMachine machine;
    TempDir dir;
    std::string path = write_document(dir, tun_run_document(dir, free_port()));
    ProcessResult result = run_kernel_command(dir, {"--disable-color", "run", "-c", path}, machine.environment());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "FATAL[0000] start inbound/tun[tun-in]: configure tun interface: Access is denied.\n");
    expect_nothing_left();
}

}  // namespace
}  // namespace pyrrox::testing
