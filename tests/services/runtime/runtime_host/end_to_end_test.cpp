// The runtime host end to end on a simulated machine: the GUI stand-in seals a
// VLESS node (Debian's v2ray on loopback) and stages intents, the built host
// runs the stand-in kernel from the build's binaries folder, and a page is
// fetched through the kernel's listeners by a name under ".test" that only
// v2ray resolves. Then crashes: host and kernel killed at four moments, a
// host started with a disconnect intent, and the machine back where it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "foundation/ip_address.h"
#include "foundation/json/enumeration.h"
#include "platform/child_process.h"
#include "platform/sim/command_line.h"
#include "platform/sim/network_state.h"
#include "platform/sim/process_journal.h"
#include "runtime_state/intent_snapshot.h"
#include "services/kernel/kernel_process/core_inventory.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/program_routing/rules/store.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_proxy/proxy_values.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "kernel/kernel_harness.h"
#include "support/background_process.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "support/v2ray_peer.h"
#include "support/zero_residue.h"

#include "end_to_end_fixture.h"

namespace pyrrox::runtime_host {
namespace {

using namespace end_to_end;

// ---- routes as the kernel's configuration asks for them ----

using Wide = unsigned __int128;
struct Span {
    Wide first;
    Wide last;
};

Wide address_value(const ip::Address& address) {
    Wide value = 0;
    const std::size_t bytes = address.family == ip::Family::V4 ? 4 : 16;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | address.bytes[i];
    return value;
}

std::optional<std::pair<ip::Family, Span>> prefix_span(const std::string& text) {
    const auto slash = text.find('/');
    auto address = ip::parse_address(text.substr(0, slash));
    if (!address) return std::nullopt;
    const unsigned width = address->family == ip::Family::V4 ? 32 : 128;
    const unsigned length = slash == std::string::npos ? width : static_cast<unsigned>(std::stoul(text.substr(slash + 1)));
    const unsigned free_bits = length >= width ? 0 : width - length;
    const Wide host_bits = free_bits == 128 ? ~Wide{0} : (Wide{1} << free_bits) - 1;
    const Wide first = address_value(*address) & ~host_bits;
    return std::pair{address->family, Span{first, first | host_bits}};
}

std::vector<Span> merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first < b.first; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && (out.back().last == ~Wide{0} || s.first <= out.back().last + 1)) {
            out.back().last = std::max(out.back().last, s.last);
        } else {
            out.push_back(s);
        }
    }
    return out;
}

std::vector<Span> minus(const std::vector<Span>& from, const std::vector<Span>& taken) {
    std::vector<Span> rest = merged(from);
    for (const Span& t : merged(taken)) {
        std::vector<Span> next;
        for (const Span& r : rest) {
            if (t.last < r.first || t.first > r.last) {
                next.push_back(r);
                continue;
            }
            if (t.first > r.first) next.push_back({r.first, t.first - 1});
            if (t.last < r.last) next.push_back({t.last + 1, r.last});
        }
        rest = std::move(next);
    }
    return rest;
}

std::string spans_text(const std::vector<Span>& spans) {
    std::string text;
    for (const Span& s : spans) {
        text += "[" + std::to_string(static_cast<std::uint64_t>(s.first >> 64)) + ":" +
                std::to_string(static_cast<std::uint64_t>(s.first)) + " .. " +
                std::to_string(static_cast<std::uint64_t>(s.last >> 64)) + ":" +
                std::to_string(static_cast<std::uint64_t>(s.last)) + "] ";
    }
    return text;
}

// The client's TUN adapter as the kernel must have made it, with its routes.
void expect_kernel_tun() {
    json network = platform::sim::read_network().value();
    const json* tun = nullptr;
    for (const auto& adapter : network["adapters"]) {
        if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) tun = &adapter;
    }
    ASSERT_NE(tun, nullptr) << network["adapters"].dump();
    const std::string alias = (*tun)["alias"];
    const std::uint32_t index = (*tun)["index"];
    EXPECT_EQ((*tun)["ifType"], 53);
    EXPECT_EQ((*tun)["guid"], platform::sim::guid_text(windows_tun_recovery::kernel_tun_guid(alias)));
    std::vector<std::string> addresses;
    for (const auto& row : network["unicast"]) {
        if (row["index"] == index) {
            addresses.push_back(row["address"].get<std::string>() + "/" + std::to_string(row["prefixLength"].get<int>()));
        }
    }
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (std::vector<std::string>{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}));
    EXPECT_EQ((*tun)["dns"]["2"], json::array({"172.19.0.2"}));
    EXPECT_EQ((*tun)["dns"]["23"], json::array({"fdfe:dcba:9876::2"}));

    // The routes through the TUN's gateways cover exactly what the inbound asks for.
    json config = json::parse(read_text(kernel_process::kernel_config_paths().value()));
    json inbound;
    for (const auto& candidate : config["inbounds"]) {
        if (candidate.value("type", "") == "tun") inbound = candidate;
    }
    ASSERT_TRUE(inbound.is_object()) << config.dump();
    ASSERT_TRUE(inbound.value("auto_route", false));
    auto as_list = [](const json& value) {
        if (value.is_null()) return json::array();
        return value.is_array() ? value : json::array({value});
    };
    for (auto [family, gateway, whole] : {std::tuple{ip::Family::V4, "172.19.0.2", "0.0.0.0/0"},
                                          std::tuple{ip::Family::V6, "fdfe:dcba:9876::2", "::/0"}}) {
        SCOPED_TRACE(gateway);
        std::vector<Span> wanted, excluded, installed;
        auto add = [&](std::vector<Span>& to, const std::string& text) {
            auto span = prefix_span(text);
            ASSERT_TRUE(span) << text;
            if (span->first == family) to.push_back(span->second);
        };
        for (const auto& p : as_list(inbound.value("route_address", json()))) add(wanted, p.get<std::string>());
        if (!inbound.contains("route_address")) add(wanted, whole);
        for (const auto& p : as_list(inbound.value("route_exclude_address", json()))) add(excluded, p.get<std::string>());
        for (const auto& route : network["routes"]) {
            if (route["nextHop"] != gateway) continue;
            EXPECT_EQ(route["index"], index) << route.dump();
            add(installed, route["destination"].get<std::string>() + "/" +
                               std::to_string(route["prefixLength"].get<int>()));
        }
        const auto required = minus(wanted, excluded);
        EXPECT_EQ(spans_text(merged(installed)), spans_text(required));
    }
}

TEST_F(EndToEnd, ConnectSwitchAndDisconnectLeaveNothingBehind) {
    start();
    const auto user_settings = system_proxy::read_internet_settings().value();

    // Proxy, global: the page by the name only v2ray resolves, the managed values under a lease.
    ASSERT_EQ(command("connect proxy global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    auto via_http = testing::fetch_via_http_forward(22109, kOriginName, origin_->port(), "/page");
    EXPECT_EQ(via_http.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(via_http.body, kPage);
    auto proxy = system_proxy::read_system_proxy_settings();
    ASSERT_TRUE(proxy) << proxy.error();
    EXPECT_TRUE(system_proxy::is_managed_proxy_active(*proxy)) << system_proxy::format_system_proxy_state(*proxy);
    EXPECT_TRUE(system_proxy::system_proxy_lease_exists().value());

    // Switch to TUN: the user's values back, the kernel's adapter, the page through SOCKS.
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    ASSERT_EQ(intent_revision(), r + 1);
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r + 1)) << snapshot_text();
    EXPECT_EQ(snapshot()->actual_proxy_type, runtime_state::ProxyType::Tun);
    EXPECT_EQ(system_proxy::read_internet_settings().value(), user_settings);
    EXPECT_FALSE(system_proxy::system_proxy_lease_exists().value());
    expect_kernel_tun();
    auto via_socks = testing::fetch_via_socks(22108, kOriginName, origin_->port(), "/page");
    EXPECT_TRUE(via_socks.connected) << "the SOCKS inbound refused the connect";
    EXPECT_EQ(via_socks.body, kPage) << "status line: " << via_socks.status_line << "\n" << snapshot_text();

    // Disconnect: off, the host leaves with exit code 0, nothing left.
    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 2)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    for (const auto& host : host_records()) EXPECT_EQ(host["exitCode"], 0) << host.dump();
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

// A subscription refresh moves the connected node's server under the same id,
// and the connection follows it onto the new server (the page loads with the
// old one gone): whether a new intent revision names the node, or a node list
// commit carries it (no other change of the intent; the commit gives the
// intent the revision). The same node once more, or renamed by the service,
// is no new connection.
struct NodeMove {
    const char* name;
    std::string command;     // followed by the share link and the node's id
    std::string again;       // after those, the second command's last words
    std::uint64_t raised;    // intent revisions the second command adds
};

class EndToEndNodeMove : public EndToEnd, public ::testing::WithParamInterface<NodeMove> {};

TEST_P(EndToEndNodeMove, TheConnectionFollowsItsNodeToAnotherServer) {
    const NodeMove& move = GetParam();
    start();
    const std::string id = "standin-subscribed";
    ASSERT_EQ(command("connect proxy global " + link_ + " " + id), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    const auto first = kernels();
    ASSERT_EQ(first.size(), 1u);

    testing::TempDir moved_dir;
    testing::V2rayPeer moved(moved_dir, testing::V2rayOptions{}, nullptr,
                             testing::V2rayHosts{{kOriginName, "127.0.0.1"}});
    const std::string moved_link = std::string("vless://") + testing::V2rayPeer::kUuid + "@127.0.0.1:" +
                                   std::to_string(moved.port()) + "?type=tcp&security=none#end-to-end";
    ASSERT_EQ(command(move.command + moved_link + " " + id), "ok");
    ASSERT_EQ(intent_revision(), r + 1);
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r + 1)) << snapshot_text();
    const auto second = kernels();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].pid, first[0].pid) << "the kernel still runs against the old server";
    peer_.reset();  // the old server is gone
    auto via_http = testing::fetch_via_http_forward(22109, kOriginName, origin_->port(), "/page");
    EXPECT_EQ(via_http.body, kPage) << "status line: " << via_http.status_line;

    ASSERT_EQ(command(move.command + moved_link + " " + id + move.again), "ok");
    const std::uint64_t again = r + 1 + move.raised;
    ASSERT_EQ(intent_revision(), again);
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, again)) << snapshot_text();
    const auto third = kernels();
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].pid, second[0].pid) << "the same node again was rebuilt";

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, again + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
}

INSTANTIATE_TEST_SUITE_P(Moves, EndToEndNodeMove,
                         ::testing::Values(NodeMove{"ANewRevision", "connect proxy global ", "", 1},
                                           NodeMove{"ANodeListCommit", "nodes ", " renamed by the service", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The routes on the client's TUN adapter (none without the adapter).
std::size_t tun_route_count() {
    json network = platform::sim::read_network().value();
    std::optional<std::uint32_t> index;
    for (const auto& adapter : network["adapters"]) {
        if (windows_tun_recovery::has_own_tun_prefix(adapter.value("alias", ""))) index = adapter["index"];
    }
    std::size_t count = 0;
    for (const auto& route : network["routes"]) {
        if (index && route["index"] == *index) ++count;
    }
    return count;
}

// A page opens a link while a TUN connection runs. The registered open command
// is "<exe>" "%1", so the quotes in `pyrrox://x" --network-recovery clear "`
// split it, as Windows splits a command line, into the link, a network
// recovery switch with its action and an empty argument. The start is refused
// by its switch's name; host, kernel and routes stay, and the page still loads.
TEST_F(EndToEnd, ATunConnectionSurvivesALinkThatBringsNetworkRecoveryAlong) {
    start();
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    const auto kernels_before = kernels();
    ASSERT_EQ(kernels_before.size(), 1u);
    const std::size_t routes_before = tun_route_count();
    ASSERT_GT(routes_before, 0u);

    const auto opened_link =
        platform::sim::split_windows_parameters("\"pyrrox://x\" --network-recovery clear \"\"");
    ASSERT_EQ(opened_link, (std::vector<std::string>{"pyrrox://x", "--network-recovery", "clear", ""}));
    // The host's own executable, as the link's start would be.
    auto refused = testing::run_process((build_dir() / "gui_standin").string(), opened_link,
                                        machine_.elevated_environment());
    EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
    EXPECT_EQ(refused.err, "pyrrox: a deep link cannot mix process modes: switch=--network-recovery\n");

    auto s = snapshot();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->runtime_status, RuntimeStatus::Connected) << snapshot_text();
    EXPECT_EQ(s->applied_intent_revision, r);
    const auto kernels_after = kernels();
    ASSERT_EQ(kernels_after.size(), 1u);
    EXPECT_EQ(kernels_after[0].pid, kernels_before[0].pid);
    for (const auto& host : host_records()) EXPECT_FALSE(host.contains("exitCode")) << host.dump();
    EXPECT_EQ(tun_route_count(), routes_before);
    expect_kernel_tun();
    auto via_socks = testing::fetch_via_socks(22108, kOriginName, origin_->port(), "/page");
    EXPECT_EQ(via_socks.body, kPage) << "status line: " << via_socks.status_line << "\n" << snapshot_text();

    ASSERT_EQ(command("disconnect"), "ok");
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, r + 1)) << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
}

// ---- crashes ----

enum class Moment {
    Connected,             // (a) proxy, (b) TUN
    KernelBeforeConnected, // (c) the kernel runs, the snapshot is not yet connected
    AfterDisconnecting,    // (d) the "disconnecting" snapshot is written, the kernel not yet stopped
};

struct Crash {
    Moment moment;
    bool tun;
    bool persistent_adapters;
};


class EndToEndCrash : public EndToEnd, public ::testing::WithParamInterface<Crash> {};

TEST_P(EndToEndCrash, RecoveryAfterKillingHostAndKernelLeavesNothingBehind) {
    const Crash crash = GetParam();
    start(crash.persistent_adapters);
    const std::string type = crash.tun ? "tun" : "proxy";

    // The call that holds the window open: a later call of the same flow, made
    // only after the kernel runs (the lease for a proxy, the kernel's launch
    // evidence for a TUN) or only when the stop ends the kernel.
    std::string held_call;
    if (crash.moment == Moment::KernelBeforeConnected) {
        const fs::path held = crash.tun ? program_routing::resolve_program_routing_dir().value() / "launch.json"
                                        : system_proxy::system_proxy_lease_path().value();
        held_call = "MoveFileExW";
        testing::inject_fault(held_for_a_minute(held_call, held.string()));
    }

    ASSERT_EQ(command("connect " + type + " global " + link_), "ok");
    const std::uint64_t r = intent_revision();
    if (crash.moment == Moment::KernelBeforeConnected) {
        ASSERT_TRUE(testing::wait_until([&] { return testing::calls_seen(held_call) > 0 && !kernels().empty(); },
                                        kFlowLimit))
            << snapshot_text();
        auto s = snapshot();
        ASSERT_TRUE(s);
        EXPECT_NE(s->runtime_status, RuntimeStatus::Connected);
    } else {
        ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, r)) << snapshot_text();
    }
    if (crash.moment == Moment::AfterDisconnecting) {
        auto running = kernels();
        ASSERT_EQ(running.size(), 1u);
        // The stop's first call on the kernel: the request to end by itself.
        held_call = "GenerateConsoleCtrlEvent";
        testing::inject_fault(held_for_a_minute(held_call, std::to_string(running[0].pid)));
        ASSERT_EQ(command("disconnect"), "ok");
        ASSERT_TRUE(testing::wait_until(
            [&] {
                auto s = snapshot();
                return testing::calls_seen(held_call) > 0 && s && s->runtime_status == RuntimeStatus::Disconnecting;
            },
            kFlowLimit))
            << snapshot_text();
    }

    // kill -9 of host and kernel.
    const auto hosts_before = host_records();
    const auto running = kernels();
    ASSERT_EQ(running.size(), 1u);
    for (const auto& host : hosts_before) {
        if (!host.contains("exitCode")) kill_hard(identity_of(host));
    }
    kill_hard({running[0].pid, running[0].creation_time});
    ASSERT_TRUE(platform::sim::clear_faults());

    // A host started with a disconnect intent recovers the machine and leaves.
    ASSERT_EQ(command("disconnect"), "ok");
    const std::uint64_t stop = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Off, stop) || snapshot()->runtime_status == RuntimeStatus::Off)
        << snapshot_text();
    ASSERT_TRUE(wait_hosts_gone());
    for (const auto& host : host_records()) {
        const bool killed = std::any_of(hosts_before.begin(), hosts_before.end(),
                                        [&](const json& k) { return k["pid"] == host["pid"]; });
        if (!killed) {
            EXPECT_EQ(host["exitCode"], 0) << host.dump();
        }
    }
    auto left = residues();
    EXPECT_TRUE(left.empty()) << testing::describe_residues(left);
}

std::vector<Crash> crashes() {
    std::vector<Crash> list;
    for (bool persistent : {false, true}) {
        list.push_back({Moment::Connected, false, persistent});
        list.push_back({Moment::Connected, true, persistent});
        for (bool tun : {false, true}) {
            list.push_back({Moment::KernelBeforeConnected, tun, persistent});
            list.push_back({Moment::AfterDisconnecting, tun, persistent});
        }
    }
    return list;
}

std::string crash_name(const ::testing::TestParamInfo<Crash>& info) {
    const Crash& c = info.param;
    std::string name = c.tun ? "Tun" : "Proxy";
    switch (c.moment) {
        case Moment::Connected: name += "Connected"; break;
        case Moment::KernelBeforeConnected: name += "KernelBeforeConnected"; break;
        case Moment::AfterDisconnecting: name += "AfterDisconnecting"; break;
    }
    return name + (c.persistent_adapters ? "PersistentAdapters" : "");
}

INSTANTIATE_TEST_SUITE_P(Crashes, EndToEndCrash, ::testing::ValuesIn(crashes()), crash_name);

}  // namespace
}  // namespace pyrrox::runtime_host
