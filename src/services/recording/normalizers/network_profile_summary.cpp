/*
 * Turns the current settings into one JSON summary of network policy. The profile picks a row of
 * budget numbers, which go both to the top level and to the nested stream budget, and the switches
 * and proxy choices are written beside them. While sampling is on, the first node quality
 * summaries for that profile become ranked rows. Settings that fail to load are replaced by fixed
 * values, so a summary is produced either way.
 */
#include "services/recording/normalizers/network_profile_summary.h"

#include <cmath>
#include <optional>

#include "foundation/build_info.h"
#include "services/common/settings/settings_store.h"

namespace pyrrox::diagnostic_normalizers {
namespace {

using settings::NetworkProfile;

constexpr const char* kPolicyNote =
    "Product servers do not support UDP; data path is TCP-only. Default Mux remains off (ADR DATA-005).";
constexpr const char* kStreamBudgetNote =
    "Server UDP unsupported; budget is TCP path only. Default Mux remains off (ADR DATA-005).";
constexpr int kConnIdleSecs = 300;

struct ProfileBudget {
    int preferred_stream_budget;
    int policy_buffer_size_kb;
    int concurrency;  // limited Mux concurrency and concurrent probe limit
    int probe_timeout_ms;
};

// Throughput gives 96 streams, 1024 KB, concurrency 8 and 2000 ms; any other profile gets the
// stable numbers. The values are positional and follow the field order of ProfileBudget.
ProfileBudget budget_of(NetworkProfile profile) {
    if (profile == NetworkProfile::Throughput) return {96, 1024, 8, 2000};
    return {48, 512, 4, 2500};
}

// JSON has no way to write NaN or infinity, so such a number is treated like an absent one.
json::Value finite_or_null(std::optional<double> value) {
    return value && std::isfinite(*value) ? json::Value(*value) : json::Value(nullptr);
}

settings::AppSettings settings_or_defaults() {
    Result<settings::SettingsSnapshot> loaded = settings::load_app_settings();
    if (loaded) return loaded->settings;
    // Each setting the summary reads is assigned here, so the result does not hang on the initial
    // values of AppSettings. A setting newly read by the summary belongs in this list too.
    settings::AppSettings fallback;
    fallback.network_profile = NetworkProfile::Stable;
    fallback.node_quality_sampling_enabled = true;
    fallback.limited_mux_enabled = false;
    fallback.proxy_type = runtime_state::ProxyType::Tun;
    fallback.proxy_mode = runtime_state::ProxyMode::Global;
    fallback.kill_switch_enabled = false;
    return fallback;
}

}  // namespace

json::Value node_quality_row(const node_quality::NodeQualitySummary& summary, std::size_t rank) {
    // A round-trip time is what makes two nodes comparable: without one the score is withheld,
    // whatever number the summary carries.
    const bool comparable = summary.rtt_ms.has_value();
    json::Value row = json::Value::object();
    row["rank"] = rank;
    // The node as the client names it (its id is the node list's name): under
    // a node name key, so every report's redaction keeps the name and drops
    // any host, link or UUID in it, as it does for the selected node's name.
    row["nodeName"] = summary.node_id;
    row["score"] = comparable ? finite_or_null(summary.score) : json::Value(nullptr);
    row["scoreComparable"] = comparable;
    // A node only ever connected to was never asked to carry anything: its
    // row says so, beside a failure rate of connects alone.
    const bool connect_only = summary.measured_by == node_quality::kMeasuredByConnectOnly;
    // The first matching case wins, and a round-trip time outranks a bandwidth hint. A node with
    // no round-trip time but a hint of 40 Mbps gets "throughput-only-not-comparable-to-rtt" and a
    // null score.
    row["rankingBasis"] = comparable && connect_only       ? "tcp-connect-only-not-proven-to-carry-traffic"
                          : comparable                     ? "local-rtt-and-failure"
                          : summary.bandwidth_hint_mbps ? "throughput-only-not-comparable-to-rtt"
                                                        : "insufficient-local-quality-evidence";
    // Connect-only is tested before the sample count, so such a node keeps its label even with a
    // count of 0.
    row["measuredBy"] = connect_only                ? "tcp-connect-only"
                        : summary.sample_count == 0 ? "not-measured"
                                                    : "tcp-connect-and-traffic";
    row["rttMs"] = finite_or_null(summary.rtt_ms);
    row["lossRate"] = finite_or_null(summary.loss_rate);
    row["bandwidthHintMbps"] = finite_or_null(summary.bandwidth_hint_mbps);
    row["failureRate"] = finite_or_null(summary.failure_rate);
    row["sampleCount"] = summary.sample_count;
    row["lastSampledAt"] = json::or_null(summary.last_sampled_at);
    row["lastErrorClass"] = json::or_null(summary.last_error_class);
    row["currentErrorClass"] = json::or_null(summary.current_error_class);
    return row;
}

json::Value summarize_network_profile_policy() {
    const settings::AppSettings s = settings_or_defaults();
    // Reduced to two values so that the budget, the profile text and the node quality query below
    // agree on the profile.
    const NetworkProfile profile =
        s.network_profile == NetworkProfile::Throughput ? NetworkProfile::Throughput : NetworkProfile::Stable;
    const ProfileBudget budget = budget_of(profile);
    const char* profile_text = profile == NetworkProfile::Throughput ? "throughput" : "stable";
    // Null tells that no limit applies while limited Mux is off. The probe limit uses the same
    // number without this condition: stable with Mux off gives `concurrentProbeLimit` 4 and
    // `limitedMuxConcurrency` null.
    const json::Value mux_concurrency = s.limited_mux_enabled ? json::Value(budget.concurrency) : json::Value(nullptr);

    json::Value stream = json::Value::object();
    stream["networkProfile"] = profile_text;
    stream["preferredStreamBudget"] = budget.preferred_stream_budget;
    stream["limitedMuxEnabled"] = s.limited_mux_enabled;
    stream["limitedMuxConcurrency"] = mux_concurrency;
    stream["policyBufferSizeKb"] = budget.policy_buffer_size_kb;
    stream["connIdleSecs"] = kConnIdleSecs;
    stream["dataPath"] = "tcp-only";
    // A constant, separate from the user's limited Mux switch above; both members can stand in one
    // report with different values.
    stream["defaultMux"] = false;
    stream["note"] = kStreamBudgetNote;

    // Stays an empty array, not null, when sampling is off or no node has a summary.
    json::Value top = json::Value::array();
    if (s.node_quality_sampling_enabled) {
        const std::vector<node_quality::NodeQualitySummary> summaries = node_quality::list_node_quality_summaries(profile);
        // Rows keep the order of the list, and rank is simply the position counted from 1: ten
        // summaries give ranks 1 to 8 and the last two are left out.
        for (std::size_t i = 0; i < summaries.size() && i < kNodeQualityTopRows; ++i) {
            top.push_back(node_quality_row(summaries[i], i + 1));
        }
    }

    json::Value summary = json::Value::object();
    summary["evidenceSchema"] = "m7-tcp-only-v1";
    summary["appVersion"] = build_info::kVersion;
    summary["platform"] = "windows";
    summary["dataPath"] = "tcp-only";
    summary["serverUdpUnsupported"] = true;
    summary["quicFastFail"] = true;
    summary["networkProfile"] = profile_text;
    summary["nodeQualitySamplingEnabled"] = s.node_quality_sampling_enabled;
    summary["limitedMuxEnabled"] = s.limited_mux_enabled;
    summary["preferredStreamBudget"] = budget.preferred_stream_budget;
    summary["concurrentProbeLimit"] = budget.concurrency;
    summary["probeTimeoutMs"] = budget.probe_timeout_ms;
    summary["policyBufferSizeKb"] = budget.policy_buffer_size_kb;
    summary["connIdleSecs"] = kConnIdleSecs;
    summary["limitedMuxConcurrency"] = mux_concurrency;
    summary["streamBudget"] = std::move(stream);
    // One value is tested and every other falls to the default text, matching the fallback of TUN
    // and global.
    summary["proxyType"] = s.proxy_type == runtime_state::ProxyType::Proxy ? "proxy" : "tun";
    summary["proxyMode"] = s.proxy_mode == runtime_state::ProxyMode::Rule ? "rule" : "global";
    summary["killSwitchEnabled"] = s.kill_switch_enabled;
    summary["nodeQualityTop"] = std::move(top);
    summary["defaultMux"] = false;
    summary["note"] = kPolicyNote;
    return summary;
}

}  // namespace pyrrox::diagnostic_normalizers
