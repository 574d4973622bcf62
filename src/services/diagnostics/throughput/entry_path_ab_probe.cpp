/*
 * Runs the local-proxy probe once per variant, one after the other, and compares how long the
 * response headers took. The comparison looks results up by variant id and counts only if both
 * probes ended "ok", kept a stable runtime, and saw the same node, revisions and session start.
 * Whatever is lacking turns into a "limited" verdict with a reason. The verdict object then
 * becomes the base of the final document, to which the raw variant results are added.
 */
#include "services/diagnostics/throughput/entry_path_ab_probe.h"

#include <limits>

#include "foundation/diagnostic_endpoints.h"
#include "foundation/url/url.h"

namespace pyrrox::diagnostic_throughput {
namespace {

using json::Value;

// Returns the first match and skips anything that is not an object, so callers may use find on the
// result without a type check. The pointer refers into `results` and lives no longer than that
// vector.
const Value* find_variant(const std::vector<Value>& results, std::string_view id) {
    for (const auto& r : results) {
        if (!r.is_object()) continue;
        auto found = r.find("variantId");
        if (found != r.end() && found->is_string() && found->get<std::string>() == id) return &r;
    }
    return nullptr;
}

bool is_text(const Value& object, std::string_view key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string();
}

// A null object counts as an absent value, which lets the comparison ask for a time before it
// knows that the variant exists. Negative numbers, fractions and text are absent too.
std::optional<std::uint64_t> count_at(const Value* object, std::string_view key) {
    if (!object) return std::nullopt;
    auto found = object->find(key);
    if (found == object->end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

bool ok_and_stable(const Value& r) {
    auto status = r.find("status");
    auto stable = r.find("runtimeIdentityStable");
    return status != r.end() && *status == "ok" && stable != r.end() && stable->is_boolean() && stable->get<bool>();
}

ProbeVariant variant_of(std::string id, std::string target_class, const std::string& origin, std::string_view path,
                        std::string name) {
    ProbeVariant v{std::move(id), std::move(target_class), "", "", std::move(name)};
    // An empty endpoint makes the probe skip this variant and name it by `name` in the reason.
    if (origin.empty()) return v;
    std::string base = origin;
    while (!base.empty() && base.back() == '/') base.pop_back();
    v.endpoint = base + std::string(path);
    if (auto parsed = url::parse(origin); parsed && parsed->host) v.endpoint_host = *parsed->host;
    return v;
}

}  // namespace

std::vector<ProbeVariant> entry_path_variants() {
    const auto table = diagnostic_endpoints();
    // The control body is as large as the probe's read cap of 65536 bytes. With a declared length
    // it ends as "content_length" and stays "ok"; a larger one would end as "max_bytes", be
    // "limited" and no longer be comparable.
    return {variant_of("control-tcp", "generic-tls-http-entry-control",
                       table.url(DiagnosticEndpoint::SpeedTestDownload), "/__down?bytes=65536",
                       "speed-test download endpoint"),
            variant_of("youtube-entry", "youtube-entry-tls-http", table.url(DiagnosticEndpoint::VideoConnectivity),
                       "/generate_204", "video site's connectivity check")};
}

// A null session start is not text, so a result without a known start has no identity to compare.
bool has_runtime_identity(const Value& r) {
    return r.is_object() && is_text(r, "selectedNodeId") && count_at(&r, "intentRevisionBefore") &&
           count_at(&r, "appliedIntentRevisionBefore") && is_text(r, "sessionStartedAtBefore");
}

Value compare_entry_path_variants(const std::vector<Value>& results) {
    const Value* control = find_variant(results, "control-tcp");
    const Value* entry = find_variant(results, "youtube-entry");
    const bool comparable = control && entry && ok_and_stable(*control) && ok_and_stable(*entry) &&
                            has_runtime_identity(*control) && has_runtime_identity(*entry);
    // Starting from `comparable` guards the lookups below: `at` runs only when both results exist
    // and carry these keys.
    bool same = comparable;
    for (const char* key : {"selectedNodeId", "intentRevisionBefore", "appliedIntentRevisionBefore",
                            "sessionStartedAtBefore"})
        same = same && control->at(key) == entry->at(key);
    // Both probes were stable in themselves but saw different runtimes, for example because the
    // session restarted between them. A change during one probe makes it unstable and ends as
    // insufficient evidence instead.
    const bool changed = comparable && !same;
    const auto control_ms = count_at(control, "responseHeadersElapsedMs");
    const auto entry_ms = count_at(entry, "responseHeadersElapsedMs");
    bool slower = false;
    if (same && control_ms && entry_ms) {
        // Doubling stops at the maximum instead of wrapping to a small threshold. With a control
        // of 300 ms, an entry of 620 ms is slower (at least 500 and 600); with a control of 100
        // ms, an entry of 450 ms is not, as it misses the 500 ms floor.
        const auto doubled = *control_ms > std::numeric_limits<std::uint64_t>::max() / kEntrySlowerFactor
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : *control_ms * kEntrySlowerFactor;
        slower = *entry_ms >= kEntrySlowerFloorMs && *entry_ms >= doubled;
    }
    std::string status = "limited", reason = "insufficient_variant_evidence";
    if (changed) {
        reason = "not_comparable_runtime_changed";
    } else if (slower) {
        status = "warn";
        reason = "youtube_entry_slower";
    } else if (same && control_ms && entry_ms) {
        status = "ok";
        reason = "no_material_entry_gap";
    }
    return Value{{"status", status},
                 {"reason", reason},
                 {"comparison",
                  {{"basis", "responseHeadersElapsedMs"},
                   {"sameRuntimeIdentity", same},
                   {"runtimeIdentityChanged", changed},
                   {"controlResponseHeadersElapsedMs", json::or_null(control_ms)},
                   {"youtubeEntryResponseHeadersElapsedMs", json::or_null(entry_ms)},
                   {"youtubeEntrySlower", slower},
                   {"causalAttribution", "endpoint_path_comparison_only"}}}};
}

Value run_entry_path_ab_probe(const std::optional<std::string>& node_id, std::chrono::nanoseconds budget,
                              const ProbeContext& context) {
    const Clock& clock = *context.clock;
    const auto start = clock.steady_now();
    std::vector<Value> results;
    for (const auto& variant : entry_path_variants()) {
        // The second probe gets what the first left over. Below the probe's 500 ms minimum it
        // comes back "skipped", which makes the verdict "limited".
        const auto left = std::max(budget - (clock.steady_now() - start), std::chrono::nanoseconds::zero());
        results.push_back(run_local_proxy_http_probe(node_id, variant, left, context));
    }
    Value d = compare_entry_path_variants(results);
    d["variantCount"] = static_cast<std::uint64_t>(results.size());
    d["variants"] = results;
    d["selectedNodeId"] = json::or_null(node_id);
    d["viaLocalProxy"] = true;
    d["changesRuntimeIntent"] = false;
    d["changesMuxConfiguration"] = false;
    d["observationScope"] = "entry_path_ab_only; bounded_sequential_http_probes; not_player_media_segments_or_mux_ab";
    d["maxBodyBytesPerVariant"] = kLocalProbeMaxBodyBytes;
    // Repeats the probe's 8 second request cap as a literal, so the two must change together; a
    // smaller remaining budget shortens the real timeout.
    d["variantTimeoutMs"] = static_cast<std::uint64_t>(8000);
    d["elapsedMs"] = whole_ms(clock.steady_now() - start);
    return d;
}

}  // namespace pyrrox::diagnostic_throughput
