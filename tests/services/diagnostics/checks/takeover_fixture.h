// One clean TUN-global run for the takeover section's tests: the clean native
// snapshot at all three checkpoints, a connected, enforced after-connect
// runtime whose session baseline is the physical "Ethernet" (index 12,
// gateway 192.168.1.1), the wait matched and a sing-box summary whose "tun-in"
// asks for MTU 1400 (the TUN reports 1400, the physical adapter 1500). Tests
// vary one field per row.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "services/diagnostics/checks/takeover_section.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks::testing {

using diagnostic_evaluation::testing::clean_after_snapshot;
using diagnostic_evaluation::testing::parsed;
using diagnostic_evaluation::testing::varied;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

inline RunnerInput clean_takeover_input() {
    const json::Value snapshot = varied(clean_after_snapshot(), "/activePhysicalAdapters/0/mtu", "1500");
    RunnerInput input;
    input.system_snapshot_before = snapshot;
    input.system_snapshot_after = snapshot;
    input.system_snapshot_final = snapshot;
    input.system_takeover_wait = parsed(R"({"status": "matched", "elapsedMs": 900})");
    input.after_runtime = parsed(R"({
      "sessionActive": true, "runtimeStatus": "connected", "proxyType": "tun", "proxyMode": "global",
      "enforcementState": {"routesApplied": true, "ipv6RouteApplied": true},
      "sessionBaseline": {"interfaceIndex": 12, "nextHop": "192.168.1.1", "localNetworkCidr": "192.168.1.0/24",
                          "ipv6Checked": true, "ipv6InterfaceIndex": 12, "ipv6NextHop": "fe80::1"}
    })");
    input.before_runtime = parsed(R"({"sessionActive": false})");
    input.sing_box_config_summary_after = parsed(R"({
      "status": "ok", "kernel": "sing-box",
      "inbounds": [{"tag": "mixed-in", "protocol": "mixed"},
                   {"tag": "tun-in", "protocol": "tun", "autoRoute": true, "mtu": 1400, "defaultTunMtu": 9000}]
    })");
    return input;
}

using Variation = std::function<void(RunnerInput&)>;

// The input's member at a JSON pointer set to a JSON text, or removed for "-".
inline Variation set_after(const std::string& pointer, const std::string& value) {
    return
        [=](RunnerInput& input) { input.system_snapshot_after = varied(input.system_snapshot_after, pointer, value); };
}
inline Variation set_runtime(const std::string& pointer, const std::string& value) {
    return [=](RunnerInput& input) { input.after_runtime = varied(input.after_runtime, pointer, value); };
}
inline Variation set_summary(const std::string& pointer, const std::string& value) {
    return [=](RunnerInput& input) {
        input.sing_box_config_summary_after = varied(input.sing_box_config_summary_after, pointer, value);
    };
}
inline Variation all_of(std::initializer_list<Variation> variations) {
    std::vector<Variation> list(variations);
    return [list](RunnerInput& input) {
        for (const Variation& variation : list) variation(input);
    };
}

inline RunnerInput varied_input(const Variation& variation) {
    RunnerInput input = clean_takeover_input();
    if (variation) variation(input);
    return input;
}

// The named item of the section built from `input`; fails the test without one.
inline DiagnosticCheckResult takeover_item(const RunnerInput& input, const std::string& name) {
    for (DiagnosticCheckResult& item : build_system_network_takeover_section(input).items) {
        if (item.name == name) return item;
    }
    ADD_FAILURE() << "no item " << name;
    return {};
}

struct CheckRow {
    const char* what;
    Variation variation;
    DiagnosticStatus status;
    std::string message;
};

// Each row's item has the row's status and message.
inline void expect_rows(const std::string& name, const std::vector<CheckRow>& rows) {
    for (const CheckRow& row : rows) {
        const DiagnosticCheckResult item = takeover_item(varied_input(row.variation), name);
        EXPECT_EQ(item.status, row.status) << row.what << ": " << item.message;
        EXPECT_EQ(item.message, row.message) << row.what;
    }
}

}  // namespace pyrrox::diagnostic_checks::testing
