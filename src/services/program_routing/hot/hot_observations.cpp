/*
 * Turns a journal and what one step saw into a flat observation record and hands it to the
 * recorder. The builder copies the journal's context and is the common base. The request recorders
 * build on it with no status and no mode, then add method, endpoint and any status received. The
 * journal is only read here, and no state is kept between calls.
 */
#include "services/program_routing/hot/hot_observations.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace pyrrox::program_routing_hot {
namespace {

// Clamping comes before the cast because a bare cast would wrap: 65736 would turn into 200. Here
// it becomes 65535, and a negative status becomes 0.
std::uint16_t status_field(long status) {
    return static_cast<std::uint16_t>(std::clamp<long>(status, 0, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

// Without the cap a count of 4294967296 would be cast to 0 and read as nothing pending.
std::uint32_t observation_count(std::size_t count) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::string normalize_observed_mode(std::string_view mode) {
    static constexpr std::array<std::string_view, 4> kModes = {"rule", "global", "program_on", "program_off"};
    for (std::string_view known : kModes) {
        // The match is exact and case-sensitive, so "Rule" gives "unknown". Text that is not in
        // the list never reaches an observation.
        if (mode == known) return std::string(known);
    }
    return "unknown";
}

RoutingObservation build_hot_observation(const Journal& journal, std::string_view phase, std::string_view code,
                                         bool with_status, std::optional<std::string_view> observed_mode) {
    RoutingObservation o;
    o.phase = std::string(phase);
    o.code = std::string(code);
    o.intent_revision = journal.context_revision;
    o.saved_revision = journal.accepted.source_saved_revision;
    if (journal.applied) o.applied_saved_revision = journal.applied->target.source_saved_revision;
    o.mode_revision = journal.mode_revision;
    o.confirmed_mode_revision = journal.confirmed_mode_revision;
    o.desired_enabled = journal.desired_enabled;
    o.confirmed_enabled = journal.confirmed_enabled;
    if (journal.core) o.core_pid = journal.core->core_pid;
    o.api_port = journal.api_port;
    o.pending_flows = observation_count(journal.cleanup.ids.size());
    o.limited = journal.cleanup.limited;
    // The 200 rests on the caller's word that a response was read; no status is passed in here.
    if (with_status) o.http_status = 200;
    // An empty view still counts as a mode that was read and is recorded as "unknown"; only
    // nullopt leaves the field unset.
    if (observed_mode) o.observed_mode = normalize_observed_mode(*observed_mode);
    return o;
}

void record_hot_observation(const Journal& journal, std::string_view phase, std::string_view code, bool with_status,
                            std::optional<std::string_view> observed_mode) {
    program_routing::record_routing_observation(
        build_hot_observation(journal, phase, code, with_status, observed_mode));
}

void record_api_read_observation(const Journal& journal, ApiReadPurpose purpose, std::string_view phase,
                                 std::string_view code, std::optional<long> status) {
    RoutingObservation o = build_hot_observation(journal, phase, code, false, std::nullopt);
    const ApiReadPurposeWords words = api_read_purpose_words(purpose);
    o.http_method = "GET";
    o.api_endpoint = std::string(words.endpoint);
    o.api_purpose = std::string(words.purpose);
    if (status) o.http_status = status_field(*status);
    // The flag is only ever raised: with "response" it keeps the value taken from the journal's
    // clean-up, which may already be true.
    if (code != "response") o.limited = true;
    program_routing::record_routing_observation(std::move(o));
}

void record_mode_patch_observation(const Journal& journal, std::string_view code, std::optional<long> status) {
    RoutingObservation o = build_hot_observation(journal, "mode-patch", code, false, std::nullopt);
    o.http_method = "PATCH";
    o.api_endpoint = "configs";
    if (status) o.http_status = status_field(*status);
    if (code == "transport-failed" || code == "response-limited") o.limited = true;
    program_routing::record_routing_observation(std::move(o));
}

Result<void> record_mode_patch_guard_block(Result<void> result, const Journal& journal) {
    // The result goes back unchanged, so a caller can wrap the guard call and still test its
    // outcome.
    if (!result) record_mode_patch_observation(journal, "guard-blocked", std::nullopt);
    return result;
}

void record_mode_patch_transport_failure(const Journal& journal, const http::HttpError&) {
    record_mode_patch_observation(journal, "transport-failed", std::nullopt);
}

}  // namespace pyrrox::program_routing_hot
