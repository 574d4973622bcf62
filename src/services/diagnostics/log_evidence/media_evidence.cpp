/*
 * Reduces kernel log records to one set of media evidence: counters, first instants, gap
 * statistics and a few redacted samples. Records are deduplicated and derived once, and each pass
 * then reads the same vector of lines and adds to the shared result. MediaRequests points into
 * that vector, so it must not change after it is built. The timing pass has to come before the
 * error pass, which places errors around the first CDN instant. The association bases are also
 * computed before the carrier and error passes, which read them by line index.
 */
#include "services/diagnostics/log_evidence/media_evidence.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "services/diagnostics/log_evidence/media_association.h"
#include "services/diagnostics/log_evidence/media_classes.h"
#include "services/diagnostics/log_evidence/socket_classifiers.h"
#include "services/diagnostics/log_evidence/word_tests.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using Count = KernelMediaEvidence::Count;
using Basis = std::optional<std::string_view>;

// Marks lines that show a request being taken up or routed. The timing pass uses it for the first
// media request and for the CDN events whose gaps are measured; a failed dial alone does not
// qualify here, though it does as a TCP flow.
bool has_request_words(std::string_view lower) {
    return contains_any_log_term(
        lower, {"accepted tcp", "processing from tcp", "from tcp:", "sniffed domain", "sniffed host", "taking detour",
                "tunneling request", "target:", "creating connection", "establishing connection", "opening connection",
                "connecting to", "dispatching tcp", "dispatch tcp", "routing tcp", "route tcp", "request "});
}

bool has_tcp_flow_words(std::string_view lower) {
    return contains_any_log_term(
        lower,
        {"accepted tcp", "processing from tcp", "from tcp:", "proxy/tun", "taking detour", "tunneling request",
         "creating connection", "establishing connection", "opening connection", "connecting to", "failed to dial",
         "dispatching tcp", "dispatch tcp", "routing tcp", "route tcp", "forwarding tcp", "processing tcp"});
}

bool is_port_443_flow(std::string_view lower) {
    return has_port_443_destination_lower(lower, "tcp") || has_port_443_destination_lower(lower, "udp");
}

// A flow word, a TCP marker and a port 443 destination must all be present. The caller has already
// checked that the line is a CDN line.
bool is_tcp_media_event(const EvidenceLine& line) {
    return has_tcp_flow_words(line.lower) &&
           contains_any(line.lower, {"tcp:", "tcp/", " tcp ", "protocol=tcp", "network tcp"}) &&
           is_port_443_flow(line.lower);
}

bool is_quic_block_event(std::string_view lower) {
    // The rarest condition first: most lines name no UDP flow to port 443.
    return has_port_443_destination_lower(lower, "udp") && is_udp_flow_line(lower) && is_quic_block_evidence_line(lower);
}

// Failure words veto first, because the success phrases also turn up in errors: "failed to read
// response header" holds "response header" and must not count as a success.
bool is_carrier_success_line(std::string_view lower) {
    if (contains_any(lower, {"failed", "failure", "error", "timeout", "timed out", "reset", "refused", "unavailable",
                             "bad handshake"}))
        return false;
    // Both parts are required; the request phrase without " via " is no proof of a tunnel.
    bool tunnelled =
        lower.find("tunneling request") != std::string_view::npos && lower.find(" via ") != std::string_view::npos;
    return tunnelled ||
           contains_any(lower, {"connection established", "stream established", "response header", "response payload"});
}

// Earliest wins; on equal instants the first seen stays.
void keep_earliest(std::optional<timestamp::Instant>& slot, const timestamp::Instant& at) {
    if (!slot || at < *slot) slot = at;
}

// An unsniffed address on port 443 is too vague to count as media by itself, so such a line needs
// an error basis, as does a line with no class.
bool media_related(const EvidenceLine& line, Basis error_basis) {
    return (line.media_class && line.media_class != "unsniffed-tcp443") || error_basis;
}

// The largest gap stays empty with fewer than two events, which keeps "nothing to measure" apart
// from a gap of zero.
struct GapStatistics {
    Count events = 0, intervals = 0;
    std::optional<std::uint64_t> max_gap_ms;
    Count over_1s = 0, over_5s = 0;
};

// Takes its own copy, as it sorts: log lines need not arrive in time order. Instants at 0, 400 and
// 6400 ms give 3 events, 2 intervals, a largest gap of 6000, and one gap each over 1 s and over 5
// s.
GapStatistics gap_statistics(std::vector<timestamp::Instant> instants) {
    std::sort(instants.begin(), instants.end());
    GapStatistics out;
    out.events = instants.size();
    if (instants.size() < 2) return out;
    out.intervals = instants.size() - 1;
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < instants.size(); ++i) {
        std::int64_t gap = std::max<std::int64_t>(0, timestamp::milliseconds_between(instants[i - 1], instants[i]));
        longest = std::max(longest, static_cast<std::uint64_t>(gap));
        // Both limits are exclusive and they nest: a gap of 6000 ms raises both counters, one of
        // exactly 1000 ms neither.
        if (gap > 1000) ++out.over_1s;
        if (gap > 5000) ++out.over_5s;
    }
    out.max_gap_ms = longest;
    return out;
}

// Prefers the first domain target over an address that comes earlier in the line. The pointer
// refers into the line's own targets and is null when there are none.
const LogLineTarget* shown_target(const EvidenceLine& line) {
    auto domain = std::find_if(line.targets.begin(), line.targets.end(), [](const auto& t) { return !t.is_ip; });
    if (domain != line.targets.end()) return &*domain;
    return line.targets.empty() ? nullptr : &line.targets.front();
}

// The line must have a media class, which is dereferenced without a test; domain_pass skips lines
// without one before it gets here. Query strings are redacted before the text enters the sample.
json::Value media_sample(const EvidenceLine& line) {
    const LogLineTarget* target = shown_target(line);
    json::Value sample = json::Value::object();
    sample["source"] = line.record->source;
    sample["category"] = std::string(*line.media_class);
    sample["targetType"] = target ? json::Value(target->is_ip ? "ip" : "domain") : json::Value(nullptr);
    sample["targetHost"] = target && !target->is_ip ? json::Value(target->host) : json::Value(nullptr);
    sample["targetIp"] = target && target->is_ip ? json::Value(target->host) : json::Value(nullptr);
    sample["line"] = redact_query_strings(line.record->line);
    return sample;
}

json::Value text_or_null(std::optional<std::string_view> text) {
    return text ? json::Value(std::string(*text)) : json::Value(nullptr);
}

// The error class must be set, while the media class and the association may be absent and then
// become null.
json::Value error_sample(const EvidenceLine& line, Basis association) {
    json::Value sample = json::Value::object();
    sample["source"] = line.record->source;
    sample["category"] = text_or_null(line.media_class);
    sample["errorClass"] = std::string(*line.error_class);
    sample["association"] = text_or_null(association);
    sample["requestId"] = json::or_null(line.record->request_id);
    sample["launchId"] = json::or_null(line.record->launch_id);
    sample["line"] = redact_query_strings(line.record->line);
    return sample;
}

// The media request lines (CDN lines) by launch: every association rule asks
// for the same launch, so each line is compared with its own launch's only.
class MediaRequests {
public:
    // Stores pointers to the elements of the given vector, which therefore has to outlive this
    // object unchanged.
    explicit MediaRequests(const std::vector<EvidenceLine>& lines) {
        for (const auto& line : lines) {
            if (!line.cdn) continue;
            any_ = true;
            // A CDN line without a launch id still makes any() true but is not filed, since no
            // association rule could match it.
            if (line.record->launch_id) by_launch_[*line.record->launch_id].push_back(&line);
        }
    }
    bool any() const { return any_; }
    // The span views a vector held in the map, so it is valid only while this object lives. A line
    // without a launch, or whose launch has no CDN line, gets an empty span.
    std::span<const EvidenceLine* const> of_launch(const EvidenceLine& line) const {
        if (!line.record->launch_id) return {};
        auto found = by_launch_.find(*line.record->launch_id);
        if (found == by_launch_.end()) return {};
        return found->second;
    }

private:
    bool any_ = false;
    std::map<std::string, std::vector<const EvidenceLine*>, std::less<>> by_launch_;
};

using LineKey = std::pair<std::optional<std::string_view>, std::string_view>;

// An absent launch leaves the hash of the text alone. Collisions do no harm, because the set still
// compares the full key.
struct LineKeyHash {
    std::size_t operator()(const LineKey& key) const {
        const std::hash<std::string_view> hash;
        std::size_t h = hash(key.second);
        if (key.first) h ^= hash(*key.first) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

// Keeps the first record for each pair of launch and line text, in input order. The source is not
// part of the key, so the same line read from two sources counts once, while the same text in two
// launches counts twice. The keys and the derived lines both refer to the input records, which
// must stay alive.
std::vector<EvidenceLine> deduplicated(std::span<const KernelLogLine> lines) {
    std::unordered_set<LineKey, LineKeyHash> seen;  // looked up only
    seen.reserve(lines.size());
    std::vector<EvidenceLine> out;
    out.reserve(lines.size());
    for (const auto& record : lines) {
        std::optional<std::string_view> launch;
        if (record.launch_id) launch = *record.launch_id;
        // The second member is false when the key was there already, and the repeat is dropped
        // before the costlier derivation.
        if (!seen.emplace(launch, record.line).second) continue;
        out.push_back(derive_evidence_line(record));
    }
    return out;
}

// Reads only records with a timestamp, since each value here is an instant or is counted next to
// one. The first instants it sets are read later by the fallback delay and by the error phases.
void timing_pass(KernelMediaEvidence& out, const std::vector<EvidenceLine>& lines,
                 std::vector<timestamp::Instant>& cdn_events) {
    for (const auto& line : lines) {
        if (!line.record->timestamp) continue;
        const timestamp::Instant at = *line.record->timestamp;
        // Tested before the media class filter, so a blocked QUIC flow counts even when the line
        // names no media domain.
        if (is_quic_block_event(line.lower)) {
            ++out.quic_block_event_count;
            keep_earliest(out.first_quic_blocked_at, at);
        }
        if (!line.media_class || line.media_class == "unsniffed-tcp443") continue;
        bool request_words = has_request_words(line.lower);
        if (request_words) keep_earliest(out.first_media_request_at, at);
        if (line.media_class == "gvt-cache") keep_earliest(out.first_gvt_at, at);
        if (line.media_class == "youtube-api") keep_earliest(out.first_youtube_api_at, at);
        if (line.media_class == "youtube-entry") keep_earliest(out.first_youtube_entry_at, at);
        if (line.media_class == "youtube-static") keep_earliest(out.first_youtube_static_at, at);
        if (!line.cdn) continue;
        if (is_tcp_media_event(line)) {
            ++out.tcp_media_event_count;
            keep_earliest(out.first_tcp_media_at, at);
        }
        keep_earliest(out.first_media_cdn_at, at);
        // Only CDN lines with request words feed the gap statistics, while the first CDN instant
        // above takes every timed CDN line. The gaps therefore lie between requests and not
        // between arbitrary mentions.
        if (request_words) cdn_events.push_back(at);
    }
}

// Needs no timestamps, so its counters also cover lines that the timing pass skipped. The domain
// counters are independent of each other: one line naming an entry host and a cache host raises
// both, although it has a single media class.
void domain_pass(KernelMediaEvidence& out, const std::vector<EvidenceLine>& lines, const LocalZone& zone) {
    const auto& site = video_site_domains;
    ObservedTimeRange observed;
    for (const auto& line : lines) {
        auto domain_target = [&](auto test) {
            return std::any_of(line.targets.begin(), line.targets.end(),
                               [&](const LogLineTarget& t) { return !t.is_ip && test(t.host); });
        };
        // The text search backs up the targets for lines that hold the domain where no target was
        // read. It looks for the full domain, whereas the classifier accepts the label form, so a
        // CDN line may raise no hit.
        bool hit = domain_target([&](std::string_view host) { return host_belongs_to(host, site.delivery); }) ||
                   line.lower.find(site.delivery) != std::string::npos;
        bool playback = line.lower.find("videoplayback") != std::string::npos;
        if (hit) ++out.googlevideo_count;
        // A line with both the delivery domain and the playback word counts once here, though it
        // raises each of the two separate counters.
        if (hit || playback) ++out.media_domain_hit_count;
        if (playback) ++out.video_playback_count;
        bool entry = domain_target(is_youtube_entry_host);
        if (entry) ++out.youtube_entry_count;
        if (domain_target(is_youtube_api_host)) ++out.youtube_api_count;
        if (domain_target(is_youtube_static_host)) ++out.static_asset_count;
        if (domain_target(is_gvt_cache_host)) ++out.gvt_count;
        // The address target first: it is read already, the port is searched for.
        if (!entry && !hit &&
            std::any_of(line.targets.begin(), line.targets.end(), [](const LogLineTarget& t) { return t.is_ip; }) &&
            is_port_443_flow(line.lower))
            ++out.unsniffed_tcp443_candidate_count;

        // From here on only classified lines count, the unsniffed ones included.
        if (!line.media_class) continue;
        if (line.cdn) {
            ++out.media_request_count;
            if (auto id = extract_request_id(line.record->line))
                out.media_request_ids.insert(std::move(*id));
            else
                ++out.media_request_idless_count;
        }
        // Each classified line gets exactly one route. The proxy marker is tested first and wins
        // when a line also holds a direct marker.
        if (line.lower.find("selected-proxy") != std::string::npos) {
            ++out.proxy_route_count;
        } else if (contains_any(line.lower,
                                {"direct-lan", "direct-out", "taking detour [direct]", "-> direct]",
                                 // sing-box names the outbound that carries the connection.
                                 "outbound/direct["})) {
            ++out.direct_route_count;
            if (line.cdn) ++out.media_direct_route_count;
        } else {
            ++out.unknown_route_count;
        }
        // The observed range comes from the time written in the line, read in the given zone, and
        // not from the record's timestamp.
        if (auto text = kernel_log_line_timestamp_text(line.record->line, zone))
            note_observed_time_range(observed, *text, zone);
        // Samples are the first classified lines in input order, up to the limit; later ones are
        // counted but not shown.
        if (out.samples.size() < media_sample_limit) out.samples.push_back(media_sample(line));
    }
    out.first_observed_at = std::move(observed.first);
    out.last_observed_at = std::move(observed.last);
}

// Finds request ids that seem to stand for more than one request. Lines of all kinds are grouped
// by id, and a group counts once when its instants spread too far, its launches differ or its
// first targets differ. The map keys are views of the ids in the records.
void request_id_groups(KernelMediaEvidence& out, const std::vector<EvidenceLine>& lines) {
    std::map<std::string_view, std::vector<const EvidenceLine*>> groups;
    for (const auto& line : lines)
        if (line.record->request_id) groups[*line.record->request_id].push_back(&line);
    for (const auto& [id, group] : groups) {
        std::optional<timestamp::Instant> earliest, latest;
        std::set<std::optional<std::string_view>> launches;
        std::set<std::pair<bool, std::string_view>> first_targets;
        for (const EvidenceLine* line : group) {
            for (const auto& at : line->record->candidate_instants) {
                if (!earliest || at < *earliest) earliest = at;
                if (!latest || at > *latest) latest = at;
            }
            std::optional<std::string_view> launch;
            if (line->record->launch_id) launch = *line->record->launch_id;
            // An absent launch is inserted as a value of its own, so a group with one tagged and
            // one untagged line has two launches and counts as reuse.
            launches.insert(launch);
            if (!line->targets.empty()) first_targets.emplace(line->targets.front().is_ip, line->targets.front().host);
        }
        // The latest instant is set whenever the earliest is, so one test covers both. Candidates
        // at 0 and 6000 ms are wide, while a spread of exactly 5000 ms is not.
        bool wide = earliest && timestamp::milliseconds_between(*earliest, *latest) > media_closeness_limit_ms;
        if (wide || launches.size() > 1 || first_targets.size() > 1) ++out.request_id_reuse_count;
    }
}

// Examines error lines whose request id also occurs on a CDN line of the same launch. Each one
// counts as a candidate and then as exactly one of strict, weak or conflict, so the three add up
// to the candidate count. A CDN line with an error is among its own candidates, and is strict if
// it has an instant and a target.
void request_id_association(KernelMediaEvidence& out, const std::vector<EvidenceLine>& lines,
                            const MediaRequests& requests) {
    if (!requests.any()) return;
    for (const auto& line : lines) {
        const KernelLogLine& record = *line.record;
        if (!line.error_class || !record.request_id || !record.launch_id) continue;
        std::vector<const EvidenceLine*> candidates;
        for (const EvidenceLine* request : requests.of_launch(line))
            if (request->record->request_id == record.request_id) candidates.push_back(request);
        if (candidates.empty()) continue;
        ++out.request_id_association_candidate_count;
        if (std::any_of(candidates.begin(), candidates.end(),
                        [&](const EvidenceLine* c) { return is_same_media_request(line, *c); })) {
            ++out.request_id_strict_association_count;
            continue;
        }
        // Weak means that data needed for the comparison is missing on the line or on some
        // candidate. If everything was there and still no candidate matched, the time or the first
        // target contradicts the shared id, which is a conflict.
        bool weak = record.candidate_instants.empty() || line.targets.empty() ||
                    std::any_of(candidates.begin(), candidates.end(), [](const EvidenceLine* c) {
                        return c->record->candidate_instants.empty() || c->targets.empty();
                    });
        ++(weak ? out.request_id_weak_observation_count : out.request_id_conflict_count);
    }
}

// The "direct-media" basis raises neither counter, so the two need not add up to the number of
// attempts or failures.
void count_carrier_basis(KernelMediaEvidence& out, Basis basis) {
    if (basis == "time-window") ++out.media_carrier_time_window_association_count;
    if (basis == "request-id") ++out.media_carrier_request_id_association_count;
}

// The three vectors run parallel to the lines: index i describes the same line in all of them.
void carrier_pass(KernelMediaEvidence& out, const std::vector<EvidenceLine>& lines,
                  const std::vector<Basis>& media_bases, const std::vector<Basis>& error_bases,
                  const std::vector<bool>& carrier_attempts) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const EvidenceLine& line = lines[i];
        Basis basis = media_bases[i];
        if (is_normal_websocket_close_line_lower(line.lower)) {
            ++out.normal_websocket_close1000_count;
            if (basis) ++out.media_normal_websocket_close1000_count;
        }
        if (media_related(line, error_bases[i])) {
            if (has_connection_attempt_words(line.lower)) ++out.media_connection_attempt_count;
            if (has_retry_words(line.lower)) ++out.media_retry_marker_count;
        }
        // The flag already implies a carrier line with a media basis, so neither is tested again.
        if (carrier_attempts[i]) {
            ++out.media_carrier_connection_attempt_count;
            count_carrier_basis(out, basis);
        }
        // Retries and successes count only for carrier lines tied to media, whereas the retry
        // marker above also takes media lines that name no carrier.
        if (!line.carrier || !basis) continue;
        if (has_retry_words(line.lower)) ++out.media_carrier_retry_count;
        if (is_carrier_success_line(line.lower)) {
            ++out.media_carrier_stream_open_count;
            ++out.media_carrier_success_evidence_count;
        }
    }
}

// The error class must be set. The counters overlap on purpose of the classes: a websocket read
// timeout is also a timeout, and a bind conflict is also socket pressure. They are therefore not
// to be summed.
void count_media_failure(KernelMediaEvidence& out, const EvidenceLine& line) {
    std::string_view error_class = *line.error_class;
    ++out.media_failed_connection_count;
    if (error_class == "bind-conflict") ++out.media_bind_conflict_count;
    if (error_class == "transport-timeout") ++out.media_timeout_count;
    if (error_class == "websocket-read-timeout") {
        ++out.media_timeout_count;
        ++out.media_wsarecv_timeout_count;
    }
    if (error_class == "http-status-failure") ++out.media_http_status_failure_count;
    if (error_class == "websocket-abnormal-close") ++out.media_abnormal_close_count;
    if (error_class == "websocket-response-header-decode") ++out.media_response_header_decode_count;
    if (error_class == "websocket-response-payload-transfer") ++out.media_payload_transfer_count;
    // The status texts are searched in the line whatever its error class, so these counters are no
    // breakdown of the status failure counter.
    if (line.lower.find("404 not found") != std::string::npos) ++out.media_http404_count;
    if (line.lower.find("502 bad gateway") != std::string::npos) ++out.media_http502_count;
    if (error_class == "tcp-resource-pressure" || error_class == "udp-resource-pressure" ||
        error_class == "bind-conflict") {
        ++out.media_socket_pressure_count;
        ++out.media_resource_pressure_associated_count;
    }
    // Places the error around the first CDN instant found by the timing pass. An error at the very
    // same instant counts as after; if either instant is missing, the phase is unknown.
    const auto& at = line.record->timestamp;
    if (!at || !out.first_media_cdn_at)
        ++out.media_error_unknown_phase_count;
    else if (*at < *out.first_media_cdn_at)
        ++out.media_error_before_cdn_count;
    else
        ++out.media_error_after_cdn_count;
}

// Sorts each error line into direct, associated or unattributed. The line's error basis decides
// most cases; CDN lines arrive with none and are recognised by their flag instead.
void error_pass(KernelMediaEvidence& out, const std::vector<EvidenceLine>& lines, const std::vector<Basis>& media_bases,
                const std::vector<Basis>& error_bases) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const EvidenceLine& line = lines[i];
        if (!line.error_class) continue;
        Basis basis = error_bases[i];
        // Carrier failures use the media basis and are counted before the filter below. A failed
        // carrier dial that is merely close in time to a media request thus raises the carrier
        // counters and may still end as unattributed.
        if (line.carrier && media_bases[i]) {
            ++out.media_carrier_failure_count;
            increment_text_tally(out.media_carrier_failure_class_counts, *line.error_class);
            if (contains_any(line.lower, {"failed to dial websocket", "failed to dial to"}))
                ++out.media_carrier_dial_failure_count;
            count_carrier_basis(out, media_bases[i]);
        }
        if (media_related(line, basis)) count_media_failure(out, line);

        // The exact opposite of media_related, so each line counted as a media failure above also
        // goes on to the error counters below.
        if ((!line.media_class || line.media_class == "unsniffed-tcp443") && !basis) {
            ++out.unattributed_transport_error_count;
            continue;
        }
        ++out.media_error_like_count;
        increment_text_tally(out.media_error_class_counts, *line.error_class);
        Basis association;
        // An acknowledgement timeout on a CDN line fails this test, and as CDN lines carry no
        // error basis it ends as unattributed, yet it stays in the totals and can be sampled.
        if (line.cdn && !matches_kernel_log_pattern_lower("ackTimeoutCount", line.lower)) {
            ++out.direct_media_error_count;
            ++out.confirmed_media_error_like_count;
            association = "direct-media";
        } else if (!basis) {
            // Reached by lines that name a media domain but match no request, such as a static
            // host error with no basis.
            ++out.unattributed_transport_error_count;
        } else {
            ++out.associated_media_error_count;
            ++out.confirmed_media_error_like_count;
            association = basis;
            if (basis == "request-id") ++out.request_id_associated_error_count;
            // Both window bases count as launch-time associations and then once more under their
            // own kind; a request id match does not.
            if (basis == "target-time-window") {
                ++out.launch_time_associated_error_count;
                ++out.target_associated_error_count;
            }
            if (basis == "resource-pressure-window") {
                ++out.launch_time_associated_error_count;
                ++out.resource_pressure_associated_error_count;
            }
        }
        if (out.error_samples.size() < media_error_sample_limit)
            out.error_samples.push_back(error_sample(line, association));
    }
}

}  // namespace

// The input must stay alive for the whole call, as the derived lines point into it; the returned
// evidence is built by value.
KernelMediaEvidence aggregate_kernel_log_evidence(std::span<const KernelLogLine> input, const LocalZone& zone) {
    KernelMediaEvidence out;
    const std::vector<EvidenceLine> lines = deduplicated(input);
    const MediaRequests requests(lines);

    std::vector<timestamp::Instant> cdn_events;
    timing_pass(out, lines, cdn_events);

    GapStatistics cdn = gap_statistics(std::move(cdn_events));
    out.media_cdn_event_count = cdn.events;
    out.media_cdn_interval_count = cdn.intervals;
    out.media_cdn_max_gap_ms = cdn.max_gap_ms;
    out.media_cdn_gap_over1s_count = cdn.over_1s;
    out.media_cdn_gap_over5s_count = cdn.over_5s;
    // A delay exists only if TCP media was first seen at or after the first block: 1000 and 1300
    // ms give 300, equal instants give 0, and the reverse order leaves the delay unset.
    if (out.first_quic_blocked_at && out.first_tcp_media_at) {
        std::int64_t delay = timestamp::milliseconds_between(*out.first_quic_blocked_at, *out.first_tcp_media_at);
        if (delay >= 0) {
            out.quic_to_tcp_fallback_delay_ms = static_cast<std::uint64_t>(delay);
            out.same_launch_fallback_pair_count = 1;
        }
    }

    domain_pass(out, lines, zone);
    request_id_groups(out, lines);
    request_id_association(out, lines, requests);

    // Each line's two bases, once: the carrier and error passes read both.
    std::vector<Basis> media_bases, error_bases;
    std::vector<bool> carrier_attempts;
    media_bases.reserve(lines.size());
    error_bases.reserve(lines.size());
    carrier_attempts.reserve(lines.size());
    for (const auto& line : lines) {
        auto launch_requests = requests.of_launch(line);
        media_bases.push_back(media_association_basis(line, launch_requests));
        // CDN lines get no error basis, since they would otherwise match themselves as a media
        // request; error_pass treats them as direct.
        error_bases.push_back(line.cdn ? std::nullopt : error_association_basis(line, launch_requests));
        // Reads the media basis pushed just above, so it has to come after that push.
        carrier_attempts.push_back(line.carrier && has_connection_attempt_words(line.lower) && media_bases.back());
    }

    // Carrier events: the carrier connection attempts with a timestamp.
    std::vector<timestamp::Instant> carrier_events;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // An attempt without a timestamp is left out of the carrier events but still counted by
        // carrier_pass.
        if (!carrier_attempts[i] || !lines[i].record->timestamp) continue;
        keep_earliest(out.first_media_carrier_at, *lines[i].record->timestamp);
        carrier_events.push_back(*lines[i].record->timestamp);
    }
    // Passed as a copy, unlike the CDN events, because the concurrency windows below read the
    // events again.
    GapStatistics carrier = gap_statistics(carrier_events);
    out.media_carrier_event_count = carrier.events;
    out.media_carrier_interval_count = carrier.intervals;
    out.media_carrier_max_gap_ms = carrier.max_gap_ms;
    out.media_carrier_gap_over1s_count = carrier.over_1s;
    out.media_carrier_gap_over5s_count = carrier.over_5s;

    carrier_pass(out, lines, media_bases, error_bases, carrier_attempts);
    error_pass(out, lines, media_bases, error_bases);

    // Concurrency windows: whole seconds since the epoch (the floor of the
    // instant in milliseconds over 1000 is its whole seconds, as the
    // nanoseconds are never negative).
    std::map<std::int64_t, Count> windows;
    // Windows are fixed seconds, not sliding ones: attempts at 10.1 s and 10.9 s share a window,
    // those at 10.9 s and 11.0 s do not.
    for (const auto& at : carrier_events) ++windows[at.unix_seconds];
    for (const auto& [second, attempts] : windows) {
        // Single attempts can raise the peak to 1, but only a second with at least two attempts
        // counts as a concurrent window.
        out.media_carrier_concurrent_window_peak = std::max(out.media_carrier_concurrent_window_peak, attempts);
        if (attempts > 1) ++out.media_carrier_concurrent_window_count;
    }
    return out;
}

}  // namespace pyrrox::diagnostic_log_evidence
