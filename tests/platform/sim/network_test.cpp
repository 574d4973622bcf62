#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/ip_helper.h"
#include "platform/sim/faults.h"
#include "platform/sim/network_state.h"
#include "platform/sim/virtual_adapters.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform::net {
namespace {

using pyrrox::testing::TempMachine;
namespace sim = pyrrox::platform::sim;

std::string text(const SockaddrInet& a) { return sim::ip_text(a); }
std::string text(const IpAddressPrefix& p) { return sim::ip_text(p.prefix) + "/" + std::to_string(p.prefix_length); }

// Fetches the adapter list as raw bytes. On overflow the call has put the size it needs into size,
// so one retry with that much room is enough as long as the list does not grow in between. Any
// other failure fails the test and gives an empty vector, which first() turns into null.
std::vector<std::uint8_t> adapter_buffer(std::uint32_t flags, std::uint32_t family = kAfUnspec) {
    std::uint32_t size = 15000;
    std::vector<std::uint8_t> buffer(size);
    auto* head = reinterpret_cast<IpAdapterAddresses*>(buffer.data());
    std::uint32_t status = get_adapters_addresses(family, flags, nullptr, head, &size);
    if (status == kErrorBufferOverflow) {
        buffer.assign(size, 0);
        // assign may have moved the storage, so the pointer is taken afresh; the old one could
        // dangle.
        head = reinterpret_cast<IpAdapterAddresses*>(buffer.data());
        status = get_adapters_addresses(family, flags, nullptr, head, &size);
    }
    EXPECT_EQ(status, kNoError);
    if (status != kNoError) buffer.clear();
    return buffer;
}

// The returned entry lies inside the buffer, so the vector must outlive the pointer. That rules
// out calling this on a temporary and keeping the result.
const IpAdapterAddresses* first(const std::vector<std::uint8_t>& buffer) {
    return buffer.empty() ? nullptr : reinterpret_cast<const IpAdapterAddresses*>(buffer.data());
}

// Serves the unicast, gateway and DNS lists alike, since their entries share next and
// address.lp_sockaddr. A null head gives an empty vector.
template <class Entry>
std::vector<std::string> addresses(const Entry* entry) {
    std::vector<std::string> out;
    for (; entry; entry = entry->next) out.push_back(text(*entry->address.lp_sockaddr));
    return out;
}

// Lists one family's routes as text, in table order. With with_stack false, the kProtoLocal rows
// are left out; those are the routes the stack adds for its addresses, shown as p2, so what
// remains is the default route and the routes added by hand.
std::vector<std::string> routes(std::uint16_t family, bool with_stack = true) {
    MibTable<MibIpforwardRow2>* table = nullptr;
    EXPECT_EQ(get_ip_forward_table2(family, &table), kNoError);
    std::vector<std::string> out;
    // A successful call can still leave the table null, as the NoTable fault does, so the status
    // alone does not settle it.
    if (!table) return out;
    for (const auto& r : table->table) {
        if (!with_stack && r.protocol == kProtoLocal) continue;
        out.push_back(std::to_string(r.interface_index) + " " + text(r.destination_prefix) + " via " + text(r.next_hop) +
                      " p" + std::to_string(r.protocol));
    }
    // The caller owns the table and has to free it; the strings above are copies and stay valid.
    free_mib_table(table);
    return out;
}

// Builds a row for the given interface index, prefix and next hop. The initialize call comes first
// because it sets the row's other fields, and would undo the key if it ran later. Both texts must
// be valid addresses, since the parsed values are used directly.
MibIpforwardRow2 route_row(std::uint32_t index, const char* prefix, std::uint8_t length, const char* hop) {
    MibIpforwardRow2 row;
    initialize_ip_forward_entry(&row);
    row.interface_index = index;
    row.destination_prefix.prefix = *sim::parse_ip(prefix);
    row.destination_prefix.prefix_length = length;
    row.next_hop = *sim::parse_ip(hop);
    return row;
}

TEST(SimNetwork, AFreshMachineHasLoopbackAndOneDualStackEthernet) {
    TempMachine machine;
    auto buffer = adapter_buffer(0x96 | kGaaFlagIncludeAllInterfaces);
    const IpAdapterAddresses* loopback = first(buffer);
    // The walk relies on order: loopback comes first, Ethernet second, and nothing follows.
    ASSERT_NE(loopback, nullptr);
    const IpAdapterAddresses* ethernet = loopback->next;
    ASSERT_NE(ethernet, nullptr);
    EXPECT_EQ(ethernet->next, nullptr);

    EXPECT_EQ(utf16::to_utf8(loopback->friendly_name), "Loopback Pseudo-Interface 1");
    EXPECT_EQ(loopback->if_index, 1u);
    EXPECT_EQ(loopback->if_type, kIfTypeSoftwareLoopback);
    // The interface type is also packed into the LUID, so it is checked in both places: 24 for
    // loopback here, 6 for Ethernet below.
    EXPECT_EQ(luid_if_type(loopback->luid), 24u);
    EXPECT_EQ(addresses(loopback->first_unicast_address), (std::vector<std::string>{"127.0.0.1", "::1"}));

    EXPECT_EQ(utf16::to_utf8(ethernet->friendly_name), "Ethernet");
    EXPECT_EQ(ethernet->if_index, 12u);
    EXPECT_EQ(ethernet->ipv6_if_index, 12u);
    EXPECT_EQ(ethernet->if_type, kIfTypeEthernet);
    EXPECT_EQ(luid_if_type(ethernet->luid), 6u);
    EXPECT_EQ(ethernet->mtu, 1500u);
    EXPECT_EQ(ethernet->oper_status, kIfOperStatusUp);
    EXPECT_EQ(ethernet->connection_type, 1u);
    EXPECT_EQ(ethernet->physical_address_length, 6u);
    // In the first byte, bit 0x02 marks a locally administered address and bit 0x01 a group
    // address. Masking with 0x03 and expecting 0x02 asks for the one without the other: 0xa6 would
    // pass, 0x03 would not.
    EXPECT_EQ(ethernet->physical_address[0] & 0x03, 0x02) << "a locally administered unicast MAC";
    auto unicast = addresses(ethernet->first_unicast_address);
    ASSERT_EQ(unicast.size(), 3u);
    EXPECT_EQ(unicast[0], "192.168.1.23");
    EXPECT_EQ(unicast[1], "2001:db8:1::23");
    EXPECT_EQ(unicast[2].rfind("fe80::", 0), 0u) << unicast[2];
    EXPECT_EQ(ethernet->first_unicast_address->on_link_prefix_length, 24);
    EXPECT_EQ(ethernet->first_unicast_address->dad_state, kDadStatePreferred);
    EXPECT_EQ(addresses(ethernet->first_gateway_address), (std::vector<std::string>{"192.168.1.1", "fe80::1"}));
    EXPECT_EQ(addresses(ethernet->first_dns_server_address),
              (std::vector<std::string>{"192.168.1.1", "fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"}));
    std::string words = utf16::to_utf8(ethernet->description) + " Ethernet";
    // Lowered first so that "TAP" and "tap" are both found; an ordinary Ethernet adapter must not
    // carry words that suggest a tunnel.
    for (auto& c : words) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* virtual_word : {"tun", "tap", "vpn", "wintun", "wireguard", "openvpn", "virtual"}) {
        EXPECT_EQ(words.find(virtual_word), std::string::npos) << virtual_word;
    }

    MibIpinterfaceRow interface_row;
    initialize_ip_interface_entry(&interface_row);
    // The row is looked up by family and interface. Here the index is given and the call fills in
    // the LUID, which must match the one in the adapter list.
    interface_row.family = kAfInet;
    interface_row.interface_index = 12;
    ASSERT_EQ(get_ip_interface_entry(&interface_row), kNoError);
    EXPECT_EQ(interface_row.metric, 25u);
    EXPECT_EQ(interface_row.interface_luid, ethernet->luid);

    auto v4 = routes(kAfInet);
    for (const char* expected : {"12 0.0.0.0/0 via 192.168.1.1 p3", "12 192.168.1.0/24 via 0.0.0.0 p2",
                                 "12 192.168.1.23/32 via 0.0.0.0 p2", "12 192.168.1.255/32 via 0.0.0.0 p2",
                                 "1 127.0.0.0/8 via 0.0.0.0 p2"}) {
        EXPECT_NE(std::find(v4.begin(), v4.end(), expected), v4.end()) << expected;
    }
    auto v6 = routes(kAfInet6, false);
    EXPECT_EQ(v6, (std::vector<std::string>{"12 ::/0 via fe80::1 p3"}));

    // Aliases, indexes and LUIDs convert into each other; unknown ones give Windows' statuses.
    NetLuid luid = 0;
    // The adapter's alias is "Ethernet"; the lookup pays no regard to case.
    EXPECT_EQ(convert_interface_alias_to_luid(u"ethernet", &luid), kNoError);
    EXPECT_EQ(luid, ethernet->luid);
    std::uint32_t index = 0;
    EXPECT_EQ(convert_interface_luid_to_index(&luid, &index), kNoError);
    EXPECT_EQ(index, 12u);
    // The status depends on the kind of lookup: an unknown alias is an invalid parameter, an
    // unknown index is file not found.
    EXPECT_EQ(convert_interface_alias_to_luid(u"Wi-Fi", &luid), kErrorInvalidParameter);
    EXPECT_EQ(convert_interface_index_to_luid(99, &luid), kErrorFileNotFound);
    MibIfRow2 if_row;
    if_row.interface_index = 99;
    EXPECT_EQ(get_if_entry2(&if_row), kErrorFileNotFound);
}

TEST(SimNetwork, AnAdapterListPastTheFirstBufferReportsItsSize) {
    TempMachine machine;
    // Adds 30 adapters to the two that a fresh machine has, hiding those with odd numbers. That
    // makes 32 in all, and 2 + 15 = 17 when the hidden ones are left out.
    ASSERT_TRUE(sim::change_network([](nlohmann::json& network) {
        for (int i = 0; i < 30; ++i) {
            auto added = sim::add_adapter(network, {{"alias", "Extra " + std::to_string(i)}, {"hidden", i % 2 == 1}});
            if (!added) return false;
        }
        return true;
    }));
    std::uint32_t size = 15000;
    std::vector<std::uint8_t> buffer(size);
    auto* head = reinterpret_cast<IpAdapterAddresses*>(buffer.data());
    // Called directly, because the retry in adapter_buffer would hide both the overflow status and
    // the size reported with it.
    ASSERT_EQ(get_adapters_addresses(kAfUnspec, 0x96 | kGaaFlagIncludeAllInterfaces, nullptr, head, &size), kErrorBufferOverflow);
    ASSERT_GT(size, 15000u);
    buffer.assign(size, 0);
    head = reinterpret_cast<IpAdapterAddresses*>(buffer.data());
    ASSERT_EQ(get_adapters_addresses(kAfUnspec, 0x96 | kGaaFlagIncludeAllInterfaces, nullptr, head, &size), kNoError);
    int all = 0;
    for (auto* a = head; a; a = a->next) ++all;
    EXPECT_EQ(all, 32);
    // Hidden adapters are listed only with 0x100.
    auto shown = adapter_buffer(0x96);
    int listed = 0;
    for (auto* a = first(shown); a; a = a->next) ++listed;
    EXPECT_EQ(listed, 17);
}

TEST(SimNetwork, RoutesAreKeyedByInterfacePrefixAndNextHop) {
    TempMachine machine;
    auto row = route_row(12, "10.8.0.0", 16, "192.168.1.1");
    EXPECT_EQ(create_ip_forward_entry2(&row), kNoError);
    // Creating does not overwrite: the same interface, prefix and next hop are refused a second
    // time. Changing the metric of an existing route is the job of set_ip_forward_entry2.
    EXPECT_EQ(create_ip_forward_entry2(&row), kErrorObjectAlreadyExists);
    row.metric = 7;
    EXPECT_EQ(set_ip_forward_entry2(&row), kNoError);
    auto same_prefix_other_hop = route_row(12, "10.8.0.0", 16, "192.168.1.2");
    EXPECT_EQ(set_ip_forward_entry2(&same_prefix_other_hop), kErrorNotFound);
    EXPECT_EQ(create_ip_forward_entry2(&same_prefix_other_hop), kNoError);
    EXPECT_EQ(delete_ip_forward_entry2(&row), kNoError);
    EXPECT_EQ(delete_ip_forward_entry2(&row), kErrorNotFound);
    auto unknown_interface = route_row(77, "10.9.0.0", 16, "192.168.1.1");
    EXPECT_EQ(create_ip_forward_entry2(&unknown_interface), kErrorNotFound);
    EXPECT_EQ(delete_ip_forward_entry2(&unknown_interface), kErrorNotFound);
    auto v4 = routes(kAfInet, false);
    EXPECT_EQ(v4, (std::vector<std::string>{"12 0.0.0.0/0 via 192.168.1.1 p3", "12 10.8.0.0/16 via 192.168.1.2 p3"}));
}

TEST(SimNetwork, AddressesBringAndTakeTheirStackRoutes) {
    TempMachine machine;
    MibUnicastIpAddressRow row;
    initialize_unicast_ip_address_entry(&row);
    row.interface_index = 12;
    row.address = *sim::parse_ip("10.0.0.5");
    row.on_link_prefix_length = 8;
    ASSERT_EQ(create_unicast_ip_address_entry(&row), kNoError);
    EXPECT_EQ(create_unicast_ip_address_entry(&row), kErrorObjectAlreadyExists);
    auto with = routes(kAfInet);
    for (const char* stack : {"12 10.0.0.0/8 via 0.0.0.0 p2", "12 10.0.0.5/32 via 0.0.0.0 p2", "12 10.255.255.255/32 via 0.0.0.0 p2"}) {
        EXPECT_NE(std::find(with.begin(), with.end(), stack), with.end()) << stack;
    }

    // A fault that lets the delete succeed without effect: the address stays.
    sim::FaultSpec no_effect;
    no_effect.call = "DeleteUnicastIpAddressEntry";
    no_effect.kind = sim::FaultKind::NoEffect;
    no_effect.key = "12";
    // The fault is spent on the first matching delete, so the second delete below really removes
    // the address.
    no_effect.nth(1);
    ASSERT_TRUE(sim::add_fault(no_effect));
    EXPECT_EQ(delete_unicast_ip_address_entry(&row), kNoError);
    // Reads go through a copy, so whatever the call fills in cannot alter the row that the deletes
    // use.
    MibUnicastIpAddressRow probe = row;
    EXPECT_EQ(get_unicast_ip_address_entry(&probe), kNoError);

    EXPECT_EQ(delete_unicast_ip_address_entry(&row), kNoError);
    EXPECT_EQ(get_unicast_ip_address_entry(&probe), kErrorNotFound);
    EXPECT_EQ(delete_unicast_ip_address_entry(&row), kErrorNotFound);
    auto without = routes(kAfInet);
    // The three stack routes have to leave together with their address.
    for (const auto& r : without) EXPECT_EQ(r.find("10."), std::string::npos) << r;
}

TEST(SimNetwork, ATableReadMeetsItsFaults) {
    TempMachine machine;
    // Plants a fault for one read of the IPv4 table; the key "2" is the address family. The read
    // right after it uses it up, so the next call to add starts with no fault left over.
    auto add = [](sim::FaultKind kind, std::uint32_t status = 0) {
        sim::FaultSpec spec;
        spec.call = "GetIpForwardTable2";
        spec.kind = kind;
        spec.status = status;
        spec.key = "2";
        spec.nth(1);
        ASSERT_TRUE(sim::add_fault(spec));
    };
    MibTable<MibIpforwardRow2>* table = nullptr;
    add(sim::FaultKind::Fail, kErrorNotFound);
    EXPECT_EQ(get_ip_forward_table2(kAfInet, &table), kErrorNotFound);
    EXPECT_EQ(table, nullptr);
    add(sim::FaultKind::NoTable);
    EXPECT_EQ(get_ip_forward_table2(kAfInet, &table), kNoError);
    // Success with a null table: code that looks at the status alone would go on to follow the
    // pointer.
    EXPECT_EQ(table, nullptr);
    add(sim::FaultKind::Short);
    ASSERT_EQ(get_ip_forward_table2(kAfInet, &table), kNoError);
    ASSERT_NE(table, nullptr);
    // Short gives a table whose num_entries claims one row more than it holds, so a loop that
    // trusts the count would run past the end.
    EXPECT_EQ(table->table.size() + 1, table->num_entries);
    free_mib_table(table);
    // The other family's reads pass by.
    ASSERT_EQ(get_ip_forward_table2(kAfInet6, &table), kNoError);
    EXPECT_EQ(table->table.size(), table->num_entries);
    free_mib_table(table);

    // A change slipped in before the second read: the reads differ by exactly that route.
    sim::FaultSpec before;
    before.call = "GetIpForwardTable2";
    before.kind = sim::FaultKind::ChangeBefore;
    // The first read passes untouched and the hook runs just before the second, so the new route
    // is missing from one and present in two.
    before.nth(2);
    ASSERT_TRUE(sim::add_change_hook(before, [] {
        auto row = route_row(12, "198.51.100.0", 24, "192.168.1.1");
        EXPECT_EQ(create_ip_forward_entry2(&row), kNoError);
    }));
    auto one = routes(kAfInet);
    auto two = routes(kAfInet);
    // set_difference needs sorted input, which table order does not promise, hence the sets. They
    // would also hide a repeated row, which is why the sizes of the lists are compared as well.
    std::set<std::string> a(one.begin(), one.end()), b(two.begin(), two.end());
    std::vector<std::string> added;
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(added));
    EXPECT_EQ(added, (std::vector<std::string>{"12 198.51.100.0/24 via 192.168.1.1 p3"}));
    EXPECT_EQ(two.size(), one.size() + 1);
}

TEST(SimNetwork, AVirtualAdapterLivesAsLongAsItsOwner) {
    TempMachine machine;
    auto adapter_exists = [](const char* alias) {
        NetLuid luid = 0;
        // Widens the alias char by char, which is right for the ASCII names used here.
        return convert_interface_alias_to_luid(std::u16string(alias, alias + std::strlen(alias)).c_str(), &luid) == kNoError;
    };
    // kAfUnspec counts the routes of both families together.
    auto route_count = [] { return routes(kAfUnspec).size(); };
    const std::size_t before = route_count();
    // Another process creates the adapter, gives it an address and a route, and dies.
    auto make_in_child = [](const char* alias) {
        // Gives the child's exit code, or -1 if it did not exit normally: 0 when all steps worked,
        // 1 when the adapter could not be made, 2 when a later step failed.
        pid_t pid = ::fork();
        if (pid == 0) {
            auto adapter = sim::create_virtual_adapter({alias, "", 9000, {}});
            // The child leaves by _exit on every path. Returning would carry on with the test in a
            // second process and run the destructor of the machine it shares with the parent.
            if (!adapter) ::_exit(1);
            MibUnicastIpAddressRow row;
            initialize_unicast_ip_address_entry(&row);
            row.interface_luid = adapter->luid;
            row.address = *sim::parse_ip("172.19.0.1");
            row.on_link_prefix_length = 30;
            auto route = route_row(adapter->index, "0.0.0.0", 1, "172.19.0.2");
            bool ok = create_unicast_ip_address_entry(&row) == kNoError && create_ip_forward_entry2(&route) == kNoError &&
                      luid_if_type(adapter->luid) == kIfTypePropVirtual;
            ::_exit(ok ? 0 : 2);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(make_in_child("Pyrrox TUN"), 0);
    // The child has ended by the time waitpid returns, and its adapter must be gone with the
    // address and routes it carried, so the count is back at its start.
    EXPECT_FALSE(adapter_exists("Pyrrox TUN"));
    EXPECT_EQ(route_count(), before);

    // Kept after its owner ends when the machine says so (an older driver's residue).
    ASSERT_TRUE(sim::change_network([](nlohmann::json& n) {
        n["tunAdapterLifetime"] = "persistent";
        return true;
    }));
    ASSERT_EQ(make_in_child("Pyrrox TUN"), 0);
    EXPECT_TRUE(adapter_exists("Pyrrox TUN"));
    EXPECT_EQ(route_count(), before + 4);  // the route and the address's on-link, host and broadcast routes

    // An adapter of this process's own stays while it runs, and goes with all it carried when closed.
    auto own = sim::create_virtual_adapter({"Own TUN", "", 1500, {}});
    ASSERT_TRUE(own) << own.error();
    ASSERT_TRUE(sim::change_network([](nlohmann::json& n) {
        n["tunAdapterLifetime"] = "owner";
        return true;
    }));
    // The owner rule is in force again, but the owner is this process and it still runs, so the
    // adapter stays.
    EXPECT_TRUE(adapter_exists("Own TUN"));
    ASSERT_TRUE(sim::close_virtual_adapter(own->index));
    EXPECT_FALSE(adapter_exists("Own TUN"));
    // Closing a second time is an error, not a silent success.
    EXPECT_FALSE(sim::close_virtual_adapter(own->index));
}

TEST(SimNetwork, TwoProcessesAddingRoutesAtOnceLoseNone) {
    TempMachine machine;
    const std::size_t before = routes(kAfInet).size();
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < 50; ++i) {
                // Each child has its own second octet, 10.0.x.0 or 10.1.x.0, so no two routes
                // collide and a refusal or a missing route points to the writers disturbing each
                // other. Two children with 50 routes each give the 100 expected at the end.
                std::string prefix = "10." + std::to_string(p) + "." + std::to_string(i) + ".0";
                auto row = route_row(12, prefix.c_str(), 24, "192.168.1.1");
                if (create_ip_forward_entry2(&row) != kNoError) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // Waiting starts only after both children are running; doing it in the loop above would run
    // them one after the other and leave nothing at once.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(routes(kAfInet).size(), before + 100);
}

TEST(SimNetwork, ADamagedStoreFailsEachCallAndIsNotRewritten) {
    TempMachine machine;
    // This parses as JSON but has the wrong shape, a number where the adapters belong.
    const std::string damaged = "{\"adapters\": 5}\n";
    {
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before a call reads it.
        std::ofstream(machine.root() / "network.json") << damaged;
    }
    MibTable<MibIpforwardRow2>* table = nullptr;
    EXPECT_EQ(get_ip_forward_table2(kAfInet, &table), 13u);
    auto row = route_row(12, "10.8.0.0", 16, "192.168.1.1");
    // The write has to fail as the read does. Saving a fresh network here would destroy the
    // damaged text, which the last check expects byte for byte.
    EXPECT_EQ(create_ip_forward_entry2(&row), 13u);
    auto network = sim::read_network();
    ASSERT_FALSE(network);
    EXPECT_NE(network.error().find("is damaged"), std::string::npos) << network.error();
    std::ifstream in(machine.root() / "network.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
}

}  // namespace
}  // namespace pyrrox::platform::net

namespace pyrrox::platform::net {
namespace {

using pyrrox::testing::run_process;

// Returns the store's raw text, so a comparison also notices a rewrite that keeps the content but
// changes the layout.
std::string network_text(const TempMachine& machine) {
    std::ifstream in(machine.root() / "network.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SimNetworkCommands, PyrroxSimChangesTheNetworkOtherProcessesRead) {
    TempMachine machine;
    const auto sim_exe = pyrrox::testing::pyrrox_sim_executable();
    auto env = machine.environment();
    auto run = [&](std::vector<std::string> args) { return run_process(sim_exe, args, env); };

    auto listed = run({"route", "list"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("12  Ethernet  0.0.0.0/0  via 192.168.1.1  metric 0  protocol 3\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("12  Ethernet  ::/0  via fe80::1  metric 0  protocol 3\n"), std::string::npos) << listed.out;

    EXPECT_EQ(run({"route", "add", "Ethernet", "10.8.0.0/16", "192.168.1.1", "--metric", "3"}).exit_code, 0);
    // The metric is not part of a route's key, so leaving it out still makes this a duplicate of
    // the route added with metric 3.
    auto twice = run({"route", "add", "Ethernet", "10.8.0.0/16", "192.168.1.1"});
    EXPECT_EQ(twice.exit_code, 1);
    EXPECT_EQ(twice.err, "pyrrox-sim: The object already exists. (os error 5010)\n");
    auto v4 = routes(kAfInet, false);
    EXPECT_NE(std::find(v4.begin(), v4.end(), "12 10.8.0.0/16 via 192.168.1.1 p3"), v4.end());
    EXPECT_EQ(run({"route", "remove", "Ethernet", "10.8.0.0/16", "192.168.1.1"}).exit_code, 0);
    auto gone = run({"route", "remove", "Ethernet", "10.8.0.0/16", "192.168.1.1"});
    EXPECT_EQ(gone.err, "pyrrox-sim: Element not found. (os error 1168)\n");

    // --duplicate writes a second row with the same key; a delete by key takes one at a time.
    EXPECT_EQ(run({"route", "add", "Ethernet", "0.0.0.0/0", "192.168.1.1", "--duplicate", "--metric", "9"}).exit_code, 0);
    v4 = routes(kAfInet, false);
    EXPECT_EQ(std::count(v4.begin(), v4.end(), "12 0.0.0.0/0 via 192.168.1.1 p3"), 2);
    auto default_route = route_row(12, "0.0.0.0", 0, "192.168.1.1");
    EXPECT_EQ(delete_ip_forward_entry2(&default_route), kNoError);
    v4 = routes(kAfInet, false);
    EXPECT_EQ(std::count(v4.begin(), v4.end(), "12 0.0.0.0/0 via 192.168.1.1 p3"), 1);

    // An adapter with its address, gateway and DNS; then gone with all it carried.
    ASSERT_EQ(run({"adapter", "add", "Wi-Fi", "--type", "71", "--address", "10.0.0.5/24", "--gateway", "10.0.0.1", "--dns",
                   "10.0.0.1"})
                  .exit_code,
              0);
    NetLuid luid = 0;
    ASSERT_EQ(convert_interface_alias_to_luid(u"Wi-Fi", &luid), kNoError);
    EXPECT_EQ(luid_if_type(luid), 71u);
    EXPECT_EQ(run({"metric", "set", "Wi-Fi", "ipv4", "40"}).exit_code, 0);
    MibIpinterfaceRow row;
    initialize_ip_interface_entry(&row);
    row.family = kAfInet;
    // Here the row is found by its LUID; the index is left as the initialize call set it.
    row.interface_luid = luid;
    ASSERT_EQ(get_ip_interface_entry(&row), kNoError);
    EXPECT_EQ(row.metric, 40u);
    // Setting a metric by hand also switches the automatic one off.
    EXPECT_FALSE(row.use_automatic_metric);
    EXPECT_EQ(run({"adapter", "remove", "Wi-Fi"}).exit_code, 0);
    // Takes Wi-Fi's index to be 13, the next after Ethernet's 12, so a route left behind would
    // start with "13 ".
    for (const auto& r : routes(kAfInet)) EXPECT_EQ(r.rfind("13 ", 0), std::string::npos) << r;

    // Malformed input is refused and changes nothing.
    const std::string before = network_text(machine);
    // Each command breaks one rule: an IPv4 prefix longer than 32, a next hop or DNS server of the
    // other family, an address without a length, an MTU that is not a number, a port above 65535.
    // Exit code 2 stands for such input.
    for (std::vector<std::string> bad : {std::vector<std::string>{"route", "add", "Ethernet", "10.0.0.0/33", "192.168.1.1"},
                                         {"route", "add", "Ethernet", "10.0.0.0/8", "fe80::1"},
                                         {"address", "add", "Ethernet", "10.0.0.1"},
                                         {"dns", "set", "Ethernet", "ipv4", "fe80::1"},
                                         {"adapter", "add", "X", "--mtu", "lots"},
                                         {"tcp", "add", "listen", "127.0.0.1:99999", "--pid", "1"}}) {
        EXPECT_EQ(run(bad).exit_code, 2) << bad[0] << " " << bad[1];
    }
    // The command is well formed but names an adapter that does not exist, so it ends with 1, a
    // failed operation, and not with 2.
    EXPECT_EQ(run({"route", "add", "Nowhere", "10.0.0.0/8", "192.168.1.1"}).exit_code, 1);
    EXPECT_EQ(network_text(machine), before);
}

TEST(SimNetworkCommands, AScriptedChangeBeforeTheSecondTableRead) {
    TempMachine machine;
    // The words after "--" are the pyrrox_sim command to carry out when the fault fires. One
    // process plants it and another meets it, so the fault has to be kept with the machine and not
    // in memory.
    auto added = run_process(pyrrox::testing::pyrrox_sim_executable(),
                             {"fault", "add", "GetIpForwardTable2", "change-before", "--nth", "2", "--", "route", "add",
                              "Ethernet", "198.51.100.0/24", "192.168.1.1"},
                             machine.environment());
    ASSERT_EQ(added.exit_code, 0) << added.err;
    auto one = routes(kAfInet);
    auto two = routes(kAfInet);
    ASSERT_EQ(two.size(), one.size() + 1);
    // The new route stands last, and with it taken off the two lists must agree in order as well
    // as in content.
    EXPECT_EQ(two.back(), "12 198.51.100.0/24 via 192.168.1.1 p3");
    two.pop_back();
    EXPECT_EQ(two, one);
    EXPECT_EQ(routes(kAfInet).size(), one.size() + 1);  // spent: the third read changes nothing
}

}  // namespace
}  // namespace pyrrox::platform::net

namespace pyrrox::platform::net {
namespace {

TEST(SimNetworkFaults, ARouteThatShowsLateAndACallThatWaits) {
    TempMachine machine;
    sim::FaultSpec late;
    late.call = "CreateIpForwardEntry2";
    late.kind = sim::FaultKind::VisibleAfter;
    // The route is stored at once but left out of table reads for 300 ms, so the read right after
    // the create misses it.
    late.ms = 300;
    late.nth(1);
    ASSERT_TRUE(sim::add_fault(late));
    auto row = route_row(12, "10.44.0.0", 16, "192.168.1.1");
    ASSERT_EQ(create_ip_forward_entry2(&row), kNoError);
    const std::string wanted = "12 10.44.0.0/16 via 192.168.1.1 p3";
    auto listed = [&] {
        auto v4 = routes(kAfInet, false);
        return std::find(v4.begin(), v4.end(), wanted) != v4.end();
    };
    EXPECT_FALSE(listed());
    EXPECT_EQ(create_ip_forward_entry2(&row), kErrorObjectAlreadyExists);  // it exists, only unseen
    // Polls for up to five seconds instead of sleeping for exactly 300 ms, which leaves room for a
    // slow machine and ends as soon as the route shows.
    EXPECT_TRUE(pyrrox::testing::wait_until(listed, std::chrono::seconds(5)));

    sim::FaultSpec delay;
    delay.call = "GetIfEntry2";
    delay.kind = sim::FaultKind::Delay;
    delay.ms = 200;
    delay.key = "12";
    delay.nth(1);
    ASSERT_TRUE(sim::add_fault(delay));
    MibIfRow2 if_row;
    if_row.interface_index = 12;
    // A steady clock is not moved by changes to the system time. Only the lower bound is checked,
    // since a busy machine may well take longer than 200 ms.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get_if_entry2(&if_row), kNoError);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(utf16::to_utf8(if_row.alias.data()), "Ethernet");
}

}  // namespace
}  // namespace pyrrox::platform::net
