// The snapshots of the connected machine: with a session and budget left, the
// system takeover wait in place of the native snapshot; both IPv4 probes
// (direct and through the local proxy); the IPv6 probe decided from the
// after-connect runtime snapshot, the baseline filling in what it does not
// say. Every thread is joined before the phase returns.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/diagnostics/one_click/phase_collectors.h"

namespace pyrrox::one_click {

struct AfterConnectSnapshots {
    json::Value system_snapshot;      // the placeholder when the takeover wait ran
    json::Value public_ip_direct;     // publicIpAfterDirect
    json::Value public_ip_local_proxy;  // publicIpAfterLocalProxy
    json::Value public_ipv6;          // publicIpv6AfterDirect
    json::Value traffic;              // trafficBeforeProbe
    json::Value dns_debug;            // dnsDebugAfter
    json::Value proxy_diagnostics;    // proxyDiagnosticsAfter
    std::optional<json::Value> system_takeover_wait;  // absent when no wait ran
};

// The "tunName" of the first inbound tagged exactly "tun-in" in the summary's
// "inbounds" (an array, or one object), unchanged, when it is text that is not
// blank; none otherwise.
std::optional<std::string> read_expected_tun_name(const json::Value& config_summary);

// A wait that did not run: "skipped" with `reason`, elapsedMs 0, no samples,
// no last snapshot.
json::Value build_skipped_takeover_wait(const std::optional<std::string>& expected_tun_name, std::string_view reason);

// Whether the after-connect phase wants the IPv6 probe: the probe rule over
// the snapshot's strategies and egress, each falling back to the baseline
// where the snapshot does not say.
bool after_connect_ipv6_probe_wanted(const json::Value& runtime_snapshot, const DiagnosticBaseline& baseline);

// All threads get `remaining`, fixed by the run before the call.
AfterConnectSnapshots collect_after_connect_snapshots(const PhaseCollectors& collectors,
                                                      std::chrono::nanoseconds remaining,
                                                      const std::optional<std::string>& expected_tun_name,
                                                      bool session_active, const DiagnosticBaseline& baseline,
                                                      const json::Value& runtime_snapshot);

}  // namespace pyrrox::one_click
