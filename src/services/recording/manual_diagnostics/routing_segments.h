// The live routing samples inside one session's events: one current sample
// ("manual.routing.live") per report, the last sample of each earlier capture
// of that report archived as a "manual.routing.segment", at most four of
// those kept, and the counters every live sample carries under
// `reportHistory`. Pure: the caller holds the session's locks or owns the
// value. Nothing here fails; details of an unexpected shape count as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/session_records.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr std::string_view kRoutingLiveKey = "manual.routing.live";
inline constexpr std::string_view kRoutingSegmentKey = "manual.routing.segment";
inline constexpr std::string_view kRoutingSegmentMessage =
    "Historical routing observations from a previous capture; not the current subscription";
inline constexpr std::uint64_t kMaxRetainedSegments = 4;

// The highest segment sequence the report has used and how many segments it no
// longer keeps.
struct RoutingSegmentHistory {
    std::uint64_t last_segment_revision = 0;
    std::uint64_t dropped_segment_count = 0;

    bool operator==(const RoutingSegmentHistory&) const = default;
};

// A JSON number that holds an unsigned 64-bit integer; none for anything else.
std::optional<std::uint64_t> non_negative_integer(const json::Value& value);

// The member `key` of `details` when it is a text; none otherwise.
std::optional<std::string_view> text_member(const json::Value& details, std::string_view key);

// The counters as the segments and the live samples' `reportHistory` show them.
RoutingSegmentHistory summarize_routing_segment_history(const std::vector<ManualDiagnosticEvent>& events);

// Whether the events hold a live sample of the same capture (equal
// `captureId` texts, or neither has one) whose `sampleRevision` is as high as
// the new one's; a new sample without a revision is stale beside any sample
// of its capture.
bool is_stale_routing_live_sample(const std::vector<ManualDiagnosticEvent>& events, const json::Value& details);

// `event` (a live sample) becomes the session's one live sample; the one it
// replaces is archived first when it is of another capture not yet archived.
// The archive's `at` is the clock's now. Then the retention.
void apply_routing_live_event(ManualDiagnosticSession& session, ManualDiagnosticEvent event,
                              const Clock& clock = system_clock());

// Keeps one segment per capture id (the highest sequence), only those above
// the last sequence minus four, at most four of them (highest first, at the
// end of the list), and writes `reportHistory` into every live sample. The
// floor only raises what the events show. Nothing changes while no segment
// was ever archived.
void apply_routing_segment_retention(ManualDiagnosticSession& session, RoutingSegmentHistory floor);

}  // namespace pyrrox::manual_diagnostics::store
