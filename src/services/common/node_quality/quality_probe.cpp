#include "services/common/node_quality/quality_probe.h"

#include <algorithm>
#include <atomic>
#include <compare>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "foundation/ip_address.h"
#include "vocabulary/text.h"
#include "foundation/thread.h"
#include "foundation/timestamp.h"
#include "services/common/vless_parser/node_endpoint.h"

namespace pyrrox::node_quality {

using json::Absence;
using json::field;
namespace kind = json::kind;

ProfileConstants profile_constants(NetworkProfile profile) {
    if (profile == NetworkProfile::Throughput) return {8, std::chrono::milliseconds(2000), 900, true};
    return {4, std::chrono::milliseconds(2500), 1200, false};
}

const json::RecordSchema<NodeQualitySummary>& NodeQualitySummary::schema() {
    using S = NodeQualitySummary;
    using OptFloat = kind::Optional<kind::F64>;
    static const auto& s = *new json::RecordSchema<S>("NodeQualitySummary", {
        field<&S::node_id, kind::Text>("nodeId", Absence::Required),
        field<&S::rtt_ms, OptFloat>("rttMs", Absence::Absent),
        field<&S::loss_rate, OptFloat>("lossRate", Absence::Absent),
        field<&S::bandwidth_hint_mbps, OptFloat>("bandwidthHintMbps", Absence::Absent),
        field<&S::failure_rate, kind::F64>("failureRate", Absence::Required),
        field<&S::sample_count, kind::U64>("sampleCount", Absence::Required),
        field<&S::score, kind::F64>("score", Absence::Required),
        field<&S::last_sampled_at, kind::OptText>("lastSampledAt", Absence::Absent),
        field<&S::last_error_class, kind::OptText>("lastErrorClass", Absence::Absent),
        field<&S::current_error_class, kind::OptText>("currentErrorClass", Absence::Absent),
    });
    return s;
}

std::string NodeQualitySummary::serialize(const std::vector<NodeQualitySummary>& rows) {
    json::Writer w(json::Layout::Compact);
    kind::List<kind::Record<NodeQualitySummary>>::write(w, rows);
    return w.take();
}

NodeQualitySummary summarize_node_quality(const std::string& node_id, const std::vector<NodeQualitySample>& samples,
                                          NetworkProfile profile) {
    NodeQualitySummary row;
    row.node_id = node_id;
    row.sample_count = samples.size();
    if (samples.empty()) {
        row.failure_rate = 1.0;
        row.score = 1.0;
        return row;
    }
    double failed = 0, counted = 0, rtt_sum = 0, rtt_count = 0;
    std::optional<std::string> newest_counted_error, throughput_error;
    for (const auto& s : samples) {
        if (s.error_class) {
            ++failed;
            ++counted;
            newest_counted_error = s.error_class;
        } else if (s.rtt_ms) {
            rtt_sum += *s.rtt_ms;
            ++rtt_count;
            ++counted;
            newest_counted_error.reset();
        } else if (s.loss_rate || s.handshake_ms || s.open_ack_ms) {
            ++counted;
            newest_counted_error.reset();
        }
        if (s.source == kDiagnosticThroughput) throughput_error = s.error_class;
        if (s.loss_rate) row.loss_rate = s.loss_rate;
        if (s.bandwidth_hint_mbps) row.bandwidth_hint_mbps = s.bandwidth_hint_mbps;
        if (s.error_class) row.last_error_class = s.error_class;
    }
    row.current_error_class = newest_counted_error ? newest_counted_error : throughput_error;
    if (std::all_of(samples.begin(), samples.end(), [](const NodeQualitySample& s) { return s.source == kClientProbe; })) {
        row.measured_by = std::string(kMeasuredByConnectOnly);
    }
    row.last_sampled_at = samples.back().sampled_at;
    row.failure_rate = counted > 0 ? failed / counted : 0.0;
    if (rtt_count > 0) row.rtt_ms = rtt_sum / rtt_count;
    ProfileConstants c = profile_constants(profile);
    row.score = c.failure_weight * row.failure_rate + row.rtt_ms.value_or(kNoConnectTimeMs);
    if (c.bandwidth_bonus && row.bandwidth_hint_mbps) row.score -= 0.5 * std::min(*row.bandwidth_hint_mbps, 200.0);
    return row;
}

bool compare_node_quality_summaries(const NodeQualitySummary& a, const NodeQualitySummary& b) {
    auto less = [](double x, double y) { return std::strong_order(x, y) < 0; };
    auto greater = [](double x, double y) { return std::strong_order(x, y) > 0; };
    if (a.rtt_ms.has_value() != b.rtt_ms.has_value()) return a.rtt_ms.has_value();
    if (a.rtt_ms) {
        if (std::strong_order(a.score, b.score) != 0) return less(a.score, b.score);
    } else {
        bool ab = a.bandwidth_hint_mbps.has_value(), bb = b.bandwidth_hint_mbps.has_value();
        if (ab != bb) return ab;
        if (ab && std::strong_order(*a.bandwidth_hint_mbps, *b.bandwidth_hint_mbps) != 0) {
            return greater(*a.bandwidth_hint_mbps, *b.bandwidth_hint_mbps);
        }
        if (std::strong_order(a.failure_rate, b.failure_rate) != 0) return less(a.failure_rate, b.failure_rate);
    }
    return a.node_id < b.node_id;
}

std::vector<NodeQualitySummary> list_node_quality_summaries(NetworkProfile profile) {
    std::lock_guard lock(node_quality_store_lock());
    NodeQualityStoreFile store = parse_node_quality_store();
    std::vector<NodeQualitySummary> rows;
    for (const auto& [id, samples] : store.samples_by_node) rows.push_back(summarize_node_quality(id, samples, profile));
    std::sort(rows.begin(), rows.end(), compare_node_quality_summaries);
    return rows;
}

bool needs_measurement(const std::vector<NodeQualitySample>* samples, bool force, std::chrono::system_clock::time_point now) {
    if (force || samples == nullptr || samples->empty()) return true;
    for (auto it = samples->rbegin(); it != samples->rend(); ++it) {
        if (it->source == kDiagnosticThroughput) continue;
        if (!(it->rtt_ms || it->loss_rate || it->handshake_ms || it->open_ack_ms || it->error_class)) continue;
        auto at = timestamp::parse_rfc3339(it->sampled_at);
        if (!at) return true;
        return timestamp::milliseconds_between(*at, timestamp::Instant::from(now)) >= kFreshForMs;
    }
    return true;
}

namespace {

// Lookups started and not yet returned, timed-out ones included.
std::atomic<std::size_t> outstanding_lookups{0};

// A lookup that outlives its time-out is abandoned, never waited for: the
// resolver's thread finishes on its own and its answer is dropped. Such threads
// are bounded: with kMaxOutstandingNameLookups of them still running, a further
// lookup starts no thread and fails at once (the sample's class is "dns").
Result<std::vector<platform::SocketAddress>> resolve_within(const Resolver& resolver, const std::string& host,
                                                           std::uint16_t port, std::chrono::milliseconds timeout) {
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<std::vector<platform::SocketAddress>>> result;
    };
    if (outstanding_lookups.fetch_add(1) >= kMaxOutstandingNameLookups) {
        outstanding_lookups.fetch_sub(1);
        return fail("too many name lookups still outstanding (" + std::to_string(kMaxOutstandingNameLookups) +
                    " have not returned)");
    }
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, resolver, host, port] {
            auto result = resolver(host, port);
            {
                std::lock_guard lock(pending->mutex);
                pending->result.emplace(std::move(result));
                pending->done.notify_all();
            }
            outstanding_lookups.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        outstanding_lookups.fetch_sub(1);
        return fail(std::string("cannot start a name lookup: ") + e.what());
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, timeout, [&] { return pending->result.has_value(); })) return fail(Errc::timeout, "timed out");
    return std::move(*pending->result);
}

}  // namespace

std::size_t outstanding_name_lookups() { return outstanding_lookups.load(); }

std::string connect_failure_class(const Error& failure) {
    switch (failure.code.common()) {
    case Errc::timeout: return "timeout";
    case Errc::refused: return "refused";
    default: return "connect";
    }
}

NodeQualitySample probe_node_tcp(std::chrono::milliseconds timeout, const runtime_state::ProxyNode& node,
                                 const Resolver& resolver) {
    NodeQualitySample sample;
    sample.node_id = node.id;
    sample.sampled_at = timestamp::utc_now_text();
    sample.source = std::string(kClientProbe);
    auto endpoint = vless::parse_node_endpoint(node);
    if (!endpoint) {
        sample.error_class = "invalid:" + endpoint.error();
        return sample;
    }
    std::string host = endpoint->host;
    if (node.server_host && !text::trim(*node.server_host).empty()) host = std::string(text::trim(*node.server_host));
    // A bracketed IPv6 host is resolved as the address itself.
    std::string lookup(ip::without_brackets(host));

    // A lookup that fails, times out or finds nothing is "dns" whatever its cause.
    auto addresses = resolve_within(resolver, lookup, endpoint->port, timeout);
    if (!addresses || addresses->empty()) {
        sample.error_class = "dns";
        return sample;
    }
    auto start = std::chrono::steady_clock::now();
    Error last;
    for (const auto& address : *addresses) {
        auto connected = platform::tcp_connect_probe(address, timeout);
        if (connected) {
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            sample.rtt_ms = ms;
            sample.handshake_ms = ms;
            return sample;
        }
        last = std::move(connected).failure();
    }
    sample.error_class = connect_failure_class(last);
    return sample;
}

std::string NodeQualityProbeOutcome::serialize() const {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("enabled");
    w.boolean(enabled);
    w.key("profile");
    w.string(json::enum_name(profile));
    w.key("samples");
    kind::List<kind::Record<NodeQualitySample>>::write(w, samples);
    w.key("summaries");
    kind::List<kind::Record<NodeQualitySummary>>::write(w, summaries);
    w.key("skippedReason");
    if (skipped_reason) w.string(*skipped_reason);
    else w.null();
    w.end_object();
    return w.take();
}

Result<NodeQualityProbeOutcome> run_node_quality_probe(const std::vector<runtime_state::ProxyNode>& nodes, bool force,
                                                       NetworkProfile profile, bool sampling_enabled,
                                                       const Resolver& resolver) {
    NodeQualityProbeOutcome outcome;
    outcome.profile = profile;
    if (!sampling_enabled) {
        outcome.summaries = list_node_quality_summaries(profile);
        outcome.skipped_reason = "node_quality_sampling_disabled";
        return outcome;
    }
    outcome.enabled = true;

    std::vector<const runtime_state::ProxyNode*> chosen;
    {
        std::lock_guard lock(node_quality_store_lock());
        NodeQualityStoreFile store = parse_node_quality_store();
        auto now = std::chrono::system_clock::now();
        for (const auto& node : nodes) {
            auto found = store.samples_by_node.find(node.id);
            if (needs_measurement(found == store.samples_by_node.end() ? nullptr : &found->second, force, now)) {
                chosen.push_back(&node);
            }
        }
    }

    ProfileConstants c = profile_constants(profile);
    for (std::size_t start = 0; start < chosen.size(); start += c.batch_size) {
        std::size_t end = std::min(chosen.size(), start + c.batch_size);
        std::vector<NodeQualitySample> results(end - start);
        std::vector<NamedThread> threads;
        try {
            for (std::size_t i = start; i < end; ++i) {
                const runtime_state::ProxyNode* node = chosen[i];
                NodeQualitySample* slot = &results[i - start];
                threads.emplace_back("", [slot, node, timeout = c.connect_timeout, &resolver] {
                    *slot = probe_node_tcp(timeout, *node, resolver);
                });
            }
        } catch (const std::system_error& e) {
            // The threads already started are joined as `threads` goes.
            return fail(std::string("cannot start a probe thread: ") + e.what());
        }
        for (std::size_t i = 0; i < threads.size(); ++i) {
            if (threads[i].join() == NamedThread::Outcome::Panicked) {
                NodeQualitySample panic;
                panic.node_id = chosen[start + i]->id;
                panic.sampled_at = timestamp::utc_now_text();
                panic.source = std::string(kClientProbe);
                panic.error_class = "probe_panic";
                results[i] = std::move(panic);
            }
            outcome.samples.push_back(results[i]);
        }
    }

    if (!outcome.samples.empty()) {
        std::lock_guard lock(node_quality_store_lock());
        NodeQualityStoreFile store = parse_node_quality_store();
        for (const auto& sample : outcome.samples) append_node_quality_sample(store.samples_by_node[sample.node_id], sample);
        if (auto written = serialize_node_quality_store(store); !written) return written.failure();
    }
    outcome.summaries = list_node_quality_summaries(profile);
    return outcome;
}

}  // namespace pyrrox::node_quality
