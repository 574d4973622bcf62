// Measuring how well this machine reaches each proxy node (a timed TCP connect
// to its server), and the per-node summaries with their scores, best first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "vocabulary/result.h"
#include "platform/sockets.h"
#include "runtime_state/proxy_node.h"
#include "services/common/node_quality/quality_store.h"
#include "services/common/settings/settings_records.h"

namespace pyrrox::node_quality {

using settings::NetworkProfile;

inline constexpr std::int64_t kFreshForMs = 60000;
inline constexpr double kNoConnectTimeMs = 9999;

struct ProfileConstants {
    std::size_t batch_size;
    std::chrono::milliseconds connect_timeout;
    double failure_weight;
    bool bandwidth_bonus;
};
ProfileConstants profile_constants(NetworkProfile profile);

struct NodeQualitySummary : json::RecordForms<NodeQualitySummary> {
    std::string node_id;
    std::optional<double> rtt_ms;
    std::optional<double> loss_rate;
    std::optional<double> bandwidth_hint_mbps;
    double failure_rate = 0;
    std::uint64_t sample_count = 0;
    double score = 0;
    std::optional<std::string> last_sampled_at;
    std::optional<std::string> last_error_class;
    // Why the node fails now: the class of its newest counted sample when that
    // one failed, else of its throughput sample when that failed (a connect
    // made since proves only that the server takes a TCP connection, not that
    // it carries anything); absent when the node answers. A node failing now
    // has no delay to show, whatever connect times stand beside the failure.
    std::optional<std::string> current_error_class;
    // "tcp-connect-only" when every sample is a connect probe's: the node
    // was never asked to carry anything, whatever its connect times say. For
    // the reports' rows; not a member of the listing's record.
    std::optional<std::string> measured_by;

    bool operator==(const NodeQualitySummary&) const = default;
    static const json::RecordSchema<NodeQualitySummary>& schema();
    // A list of rows as a compact JSON array.
    static std::string serialize(const std::vector<NodeQualitySummary>& rows);
};

inline constexpr std::string_view kMeasuredByConnectOnly = "tcp-connect-only";

NodeQualitySummary summarize_node_quality(const std::string& node_id, const std::vector<NodeQualitySample>& samples,
                                          NetworkProfile profile);
// Whether `a` comes before `b`.
bool compare_node_quality_summaries(const NodeQualitySummary& a, const NodeQualitySummary& b);
std::vector<NodeQualitySummary> list_node_quality_summaries(NetworkProfile profile);

// Name resolution as the probe uses it; tests give their own.
using Resolver = std::function<Result<std::vector<platform::SocketAddress>>(const std::string& host, std::uint16_t port)>;

// Whether a node with these stored samples needs a new measurement at `now`.
bool needs_measurement(const std::vector<NodeQualitySample>* samples, bool force, std::chrono::system_clock::time_point now);

// Name lookups that outlive the probe's time-out are left to finish on their own
// threads; at most this many may be outstanding at once. Past that, a probe fails
// its lookup at once with class "dns", starting no thread.
inline constexpr std::size_t kMaxOutstandingNameLookups = 16;
// Lookups started and not yet returned by the resolver (timed-out ones included).
std::size_t outstanding_name_lookups();

// The error class of the last failed connect, by its code: "timeout", "refused",
// else "connect".
std::string connect_failure_class(const Error& failure);

// One timed connect to the node's server; every problem becomes the sample's
// error class. Resolution is bounded by the same time-out as the connect.
NodeQualitySample probe_node_tcp(std::chrono::milliseconds timeout, const runtime_state::ProxyNode& node,
                                 const Resolver& resolver);

struct NodeQualityProbeOutcome {
    bool enabled = false;
    NetworkProfile profile = NetworkProfile::Stable;
    std::vector<NodeQualitySample> samples;
    std::vector<NodeQualitySummary> summaries;
    std::optional<std::string> skipped_reason;

    std::string serialize() const;
};

Result<NodeQualityProbeOutcome> run_node_quality_probe(const std::vector<runtime_state::ProxyNode>& nodes, bool force,
                                                       NetworkProfile profile, bool sampling_enabled,
                                                       const Resolver& resolver = platform::resolve_tcp);

}  // namespace pyrrox::node_quality
