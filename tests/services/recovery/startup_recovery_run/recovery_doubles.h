// Doubles of every machine service a startup recovery run reaches, set by
// default to a sound machine with nothing left behind; a test changes only
// what its case is about. Every call is noted in order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/recovery/recovery_records/proof_flags.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/state/startup_recovery/auto_recovery.h"
#include "services/recovery/startup_recovery_run/recovery_services.h"
#include "support/fake_time.h"

namespace pyrrox::startup_recovery_run::test {

using kernel_launch::StartupCleanupError;
using kernel_launch::StartupCleanupStep;
using recovery_records::FinalReadback;
using recovery_records::FinalRecoveryProof;
using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryLedger;

inline runtime_state::RuntimeIntentV2 intent_at(std::uint64_t revision) {
    runtime_state::RuntimeIntentV2 intent;
    intent.revision = revision;
    return intent;
}

inline json::Value complete_health() {
    return json::Value::parse(
        R"({"health":{"checked":true,"processRunning":false,"portsReady":false},)"
        R"("processRunning":false,"portsReady":false,"routeStatePresent":false,"oldTunExists":false})");
}

inline system_route::PhysicalRouteBaseline ready_routes(const char* gateway = "192.168.1.1") {
    system_route::PhysicalRouteBaseline routes;
    routes.checked = true;
    routes.route_journal_valid = true;
    routes.ipv4_default_present = true;
    routes.ipv4_interface_index = 12;
    routes.ipv4_gateway = gateway;
    return routes;
}

inline windows_tun_recovery::NativePhysicalDnsBaseline sound_dns(std::uint64_t servers = 2) {
    windows_tun_recovery::NativePhysicalDnsBaseline dns;
    dns.checked = true;
    dns.physical_adapter_count = 1;
    dns.physical_dns_server_count = servers;
    return dns;
}

inline FinalRecoveryProof complete_proof() {
    return recovery_records::test::complete_proof("2025-03-04T05:06:07+00:00");
}

// A read-back whose observations are told apart from the run's own: another
// gateway, three DNS servers, a health snapshot marked "fromReadback".
inline FinalReadback complete_readback() {
    FinalReadback readback;
    readback.proof = complete_proof();
    readback.route_baseline = ready_routes("10.9.9.9");
    readback.dns_baseline = sound_dns(3);
    readback.wfp_state = kill_switch_cleanup::WfpPolicyPresence{};
    readback.system_proxy = system_proxy::SystemProxyState{};
    readback.health = complete_health();
    readback.health["fromReadback"] = true;
    return readback;
}

struct Doubles {
    testing::FakeTime time;
    std::vector<std::string> calls;

    // The ledger "file": what the start reads, and what was written.
    StartupRecoveryLedger stored_ledger;
    std::optional<std::string> ledger_start_fails;
    std::optional<std::string> ledger_end_fails;
    std::vector<StartupRecoveryLedger> written_ledgers;
    std::optional<std::string> rearm_fails;

    std::vector<std::string> fallback_errors;  // texts the kill switch step appends
    // The two intent reads in turn; none fails with "intent unreadable <n>".
    std::vector<std::optional<std::uint64_t>> intent_revisions{7, 7};
    std::size_t intent_reads = 0;

    std::vector<StartupCleanupError> cleanup;
    Result<system_route::PhysicalRouteBaseline> routes = ready_routes();
    Result<windows_tun_recovery::NativePhysicalDnsBaseline> dns = sound_dns();
    Result<void> wfp_clear = success();
    Result<kill_switch_cleanup::WfpPolicyPresence> wfp = kill_switch_cleanup::WfpPolicyPresence{};
    Result<void> proxy_clear = success();
    Result<system_proxy::SystemProxyState> proxy = system_proxy::SystemProxyState{};
    json::Value health = complete_health();
    Result<std::optional<system_proxy::SystemProxyLease>> lease = std::optional<system_proxy::SystemProxyLease>{};

    FinalReadback readback = complete_readback();
    std::optional<std::uint64_t> readback_expected_revision;
    std::optional<recovery_records::ResidueCheckOptions> readback_options;

    std::vector<StartupRecoveryReport> written_reports;

    StartupRecoveryServices services() {
        StartupRecoveryServices s;
        s.clock = &time;
        s.sleeper = &time;
        s.update_ledger = [this](const LedgerChange& change) -> Result<StartupRecoveryLedger> {
            calls.push_back("ledger-start");
            if (ledger_start_fails) return fail(*ledger_start_fails);
            StartupRecoveryLedger ledger = stored_ledger;
            if (auto changed = change(ledger); !changed) return changed.failure();
            written_ledgers.push_back(ledger);
            return ledger;
        };
        s.write_ledger = [this](const StartupRecoveryLedger& ledger) -> Result<void> {
            calls.push_back("ledger-end");
            if (ledger_end_fails) return fail(*ledger_end_fails);
            written_ledgers.push_back(ledger);
            return success();
        };
        s.rearm_auto_recovery = [this]() -> Result<void> {
            calls.push_back("rearm");
            if (rearm_fails) return fail(*rearm_fails);
            return success();
        };
        s.disable_global_tun_fallback = [this](std::vector<std::string>& errors) -> std::optional<std::uint64_t> {
            calls.push_back("kill-switch-off");
            errors.insert(errors.end(), fallback_errors.begin(), fallback_errors.end());
            return 5;
        };
        s.read_intent = [this]() -> Result<runtime_state::RuntimeIntentV2> {
            calls.push_back("intent");
            const std::size_t n = intent_reads++;
            if (n >= intent_revisions.size() || !intent_revisions[n]) {
                return fail("intent unreadable " + std::to_string(n + 1));
            }
            return intent_at(*intent_revisions[n]);
        };
        s.startup_cleanup = [this](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
            calls.push_back("cleanup");
            return cleanup;
        };
        s.discover_physical_baseline = [this] {
            calls.push_back("routes");
            return routes;
        };
        s.observe_dns_baseline = [this] {
            calls.push_back("dns");
            return dns;
        };
        s.clear_kill_switch = [this] {
            calls.push_back("wfp-clear");
            return wfp_clear;
        };
        s.probe_wfp_policy = [this] {
            calls.push_back("wfp-probe");
            return wfp;
        };
        s.clear_managed_system_proxy = [this] {
            calls.push_back("proxy-clear");
            return proxy_clear;
        };
        s.read_system_proxy = [this] {
            calls.push_back("proxy-read");
            return proxy;
        };
        s.check_kernel_health = [this](kernel_process::KernelProcessState&, const std::optional<platform::Path>&) {
            calls.push_back("health");
            return health;
        };
        s.verify_residue = [this](kernel_process::KernelProcessState&, const std::optional<platform::Path>&,
                                  std::uint64_t expected, const recovery_records::ResidueCheckOptions& options) {
            calls.push_back("readback");
            readback_expected_revision = expected;
            readback_options = options;
            return readback;
        };
        s.read_proxy_lease = [this] {
            calls.push_back("lease");
            return lease;
        };
        s.write_report = [this](StartupRecoveryReport report) {
            calls.push_back("report");
            written_reports.push_back(std::move(report));
        };
        return s;
    }

    std::int64_t now_ms() const { return startup_recovery::unix_millis(time.wall_now()); }
};

}  // namespace pyrrox::startup_recovery_run::test
