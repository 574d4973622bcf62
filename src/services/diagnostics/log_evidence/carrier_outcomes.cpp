/*
 * Groups kernel log lines by launch and request id, then judges each group by its WebSocket dials
 * and handshake failures. Each line is first sorted into kinds, which feed the group's dial and
 * failure counts, its earliest dial, its latest failure and its set of target hosts. The hosts
 * decide the one class the request is counted under, and the report's totals are the sums over
 * those classes. Samples are taken in the same pass, but their limit has no effect on the counts.
 */
#include "services/diagnostics/log_evidence/carrier_outcomes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

constexpr std::string_view kEvidenceScope =
    "same launch and request ID; dial events exclude tunnel-write events; conflicting targets are not attributed to "
    "media";
constexpr std::string_view kInterpretation =
    "A WebSocket handshake HTTP failure is an upstream carrier establishment failure, not an origin video HTTP "
    "response. It does not identify which proxy or server returned it. Tunnel-write logs alone do not prove media "
    "bytes arrived.";

// Each field but `dial_attempt_events` goes up by at most one per request, so those are counts of
// requests, not of lines.
struct ClassCounters {
    std::uint64_t requests = 0, dial_attempt_events = 0, retried = 0, handshake_failures = 0;
};

// One line's kinds; a DNS line takes part in nothing, so has no other kind.
struct LineKinds {
    bool dns = false, dial = false, handshake_failure = false, tunnel_write = false, target = false;
};

LineKinds kinds_of(std::string_view line) {
    LineKinds kinds;
    std::string lower = lower_kernel_log_line(line);
    auto has = [&](std::string_view term) { return lower.find(term) != std::string::npos; };
    // Decided before the other kinds: a DNS line may also name a websocket or a sniffed domain,
    // and would otherwise add dials, failures or hosts to the request.
    kinds.dns = is_dns_failure_line_lower(lower) || has("dns-query") || has("doh//");
    if (kinds.dns) return kinds;
    kinds.dial = has("transport/internet/websocket: creating connection");
    // One line counts as one failure even when it holds both failure terms. The word "websocket"
    // is required as well, so a bad handshake of another transport is not counted.
    kinds.handshake_failure = has("websocket") && (has("bad handshake") || has("failed to dial websocket"));
    kinds.tunnel_write = line.find("tunneling request") != std::string_view::npos;
    kinds.target = has("sniffed domain:") || has("taking detour") || has("tunneling request");
    return kinds;
}

// The set has already merged repeated hosts, so a size above one means different host names, even
// when they would fall into the same media class.
std::string target_class_of(const std::set<std::string>& domains) {
    if (domains.empty()) return "target-not-observed";
    if (domains.size() > 1) return "conflicting-targets";
    // The classifier works on a log line, so the bare host is put into the form of a
    // sniffed-domain line first.
    auto media = classify_media_line("sniffed domain: " + *domains.begin());
    return media ? std::string(*media) : "other-target";
}

json::Value instant_or_null(const std::optional<timestamp::Instant>& instant) {
    return instant ? json::or_null(format_log_instant(*instant)) : json::Value(nullptr);
}

}  // namespace

json::Value summarize_carrier_request_outcomes(std::span<const KernelLogLine> lines) {
    std::uint64_t unscoped = 0;
    std::map<std::pair<std::string, std::string>, std::vector<const KernelLogLine*>> groups;
    for (const auto& record : lines) {
        if (!record.launch_id || !record.request_id) {
            // Counts lines that lack either id, whatever their kind; they take no further part.
            ++unscoped;
            continue;
        }
        // The groups hold pointers into the caller's span, so the lines must not move while this
        // runs. Map order is text order: request "100000" comes before "99999", and that order
        // also decides which requests become samples.
        groups[{*record.launch_id, *record.request_id}].push_back(&record);
    }

    std::map<std::string, ClassCounters> by_class;
    json::Value samples = json::Value::array();
    for (const auto& [key, group] : groups) {
        std::uint64_t dials = 0, failures = 0;
        bool tunnel_write = false;
        std::set<std::string> domains;
        std::optional<timestamp::Instant> first_dial, last_failure;
        json::Value failure_evidence = json::Value::array();
        for (const KernelLogLine* record : group) {
            LineKinds kinds = kinds_of(record->line);
            if (kinds.dial) {
                ++dials;
                // Compared by time rather than by position, so the lines need not arrive in time
                // order. A dial without a timestamp still counts as a dial.
                if (record->timestamp && (!first_dial || *record->timestamp < *first_dial))
                    first_dial = record->timestamp;
            }
            if (kinds.handshake_failure) {
                ++failures;
                if (record->timestamp && (!last_failure || *record->timestamp > *last_failure))
                    last_failure = record->timestamp;
                // Keeps the first two failures in input order, while `last_failure` follows the
                // latest time, so the time shown may belong to a line that is not among the
                // evidence.
                if (failure_evidence.size() < 2) failure_evidence.push_back(kernel_log_line_to_json(*record));
            }
            tunnel_write = tunnel_write || kinds.tunnel_write;
            if (kinds.target)
                for (const auto& target : extract_log_line_targets(record->line))
                    if (!target.is_ip) domains.insert(target.host);
        }
        // A group that neither dialled nor failed is not a carrier request: it enters no class and
        // no total.
        if (dials == 0 && failures == 0) continue;

        std::string target_class = target_class_of(domains);
        ClassCounters& counters = by_class[target_class];
        // Three dials and one failure add 1 to the requests, 3 to the dial events, 1 to the
        // retried and 1 to the failed requests.
        ++counters.requests;
        counters.dial_attempt_events += dials;
        if (dials >= 2) ++counters.retried;
        if (failures >= 1) ++counters.handshake_failures;

        // Stands after the counters, so a request beyond the sample limit is still counted. A
        // single dial without a failure is never a sample.
        if (samples.size() >= carrier_outcome_sample_limit || (dials < 2 && failures == 0)) continue;
        json::Value sample = json::Value::object();
        sample["launchId"] = key.first;
        sample["requestId"] = key.second;
        sample["targetClass"] = target_class;
        sample["targetConflict"] = domains.size() > 1;
        sample["dialAttemptEvents"] = dials;
        sample["handshakeFailureEvents"] = failures;
        sample["tunnelWriteObserved"] = tunnel_write;
        sample["firstDialAt"] = instant_or_null(first_dial);
        sample["lastHandshakeFailureAt"] = instant_or_null(last_failure);
        // Stays null unless both times are known and the failure is not the earlier one; the
        // difference is cast to unsigned, where a negative value would turn huge. A dial at 10.000
        // s and a failure at 10.250 s give 250.
        sample["dialToFailureMs"] = nullptr;
        if (first_dial && last_failure && *last_failure >= *first_dial)
            sample["dialToFailureMs"] =
                static_cast<std::uint64_t>(timestamp::milliseconds_between(*first_dial, *last_failure));
        sample["failureEvidence"] = std::move(failure_evidence);
        samples.push_back(std::move(sample));
    }

    // Every counted request sits in exactly one class, so adding up the classes counts none twice.
    std::uint64_t requests = 0, retried = 0, handshake_failures = 0;
    json::Value classes = json::Value::object();
    for (const auto& [name, counters] : by_class) {
        requests += counters.requests;
        retried += counters.retried;
        handshake_failures += counters.handshake_failures;
        classes[name] = {{"requestCount", counters.requests},
                         {"dialAttemptEvents", counters.dial_attempt_events},
                         {"retriedRequests", counters.retried},
                         {"handshakeFailureRequests", counters.handshake_failures}};
    }

    json::Value out = json::Value::object();
    out["schema"] = "carrier-request-outcomes-v1";
    out["requestCount"] = requests;
    out["retriedRequests"] = retried;
    out["handshakeFailureRequests"] = handshake_failures;
    out["byTargetClass"] = std::move(classes);
    out["failureOrRetrySamples"] = std::move(samples);
    out["sampleLimit"] = static_cast<std::uint64_t>(carrier_outcome_sample_limit);
    out["unscopedLineCount"] = unscoped;
    out["evidenceScope"] = std::string(kEvidenceScope);
    out["interpretation"] = std::string(kInterpretation);
    return out;
}

}  // namespace pyrrox::diagnostic_log_evidence
