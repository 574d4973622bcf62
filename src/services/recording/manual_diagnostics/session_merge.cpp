/*
 * Folds a second copy of a session into the first. The live routing sample takes its own path: one
 * is picked from the two lists, live entries are removed from the target and skipped in the other
 * list, and the pick is appended afterwards. The remaining events are matched against the target
 * by fingerprint, so just the surplus ones are appended. Retention and the time sort come last
 * because they work on the united list.
 */
#include "services/recording/manual_diagnostics/session_merge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/recording/manual_diagnostics/capture_ownership.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/routing_segments.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

// Details are left out, so two events that differ only there count as one and the target's version
// stays.
std::string fingerprint(const ManualDiagnosticEvent& event) { return event.at + "|" + event.key + "|" + event.message; }
bool same_fingerprint(const ManualDiagnosticEvent& a, const ManualDiagnosticEvent& b) {
    return a.at == b.at && a.key == b.key && a.message == b.message;
}

// Returns a copy, so the sample outlives the removal of live entries from the target. Later live
// entries of the same list are not considered.
std::optional<ManualDiagnosticEvent> first_live_sample(const ManualDiagnosticSession& session) {
    for (const auto& event : session.events) {
        if (event.key == kRoutingLiveKey) return event;
    }
    return std::nullopt;
}

// A sample without a captureId counts as not owned, and ownership is then not asked.
bool is_owned(const std::string& report_id, const ManualDiagnosticEvent& sample) {
    const auto capture = text_member(sample.details, "captureId");
    return capture && capture_ownership(report_id, *capture) == CaptureOwnership::owned;
}

// A missing or unusable sampleRevision counts as 0, so a sample with a positive revision beats it.
std::uint64_t revision_of(const ManualDiagnosticEvent& sample) {
    return non_negative_integer(json::member_or_null(sample.details, "sampleRevision")).value_or(0);
}

// The live sample the merged session keeps, of the target's `a` and the other's `b`.
std::optional<ManualDiagnosticEvent> choose_live_sample(const std::string& report_id,
                                                        std::optional<ManualDiagnosticEvent> a,
                                                        std::optional<ManualDiagnosticEvent> b, bool prefer_other) {
    if (!a || !b) return a ? std::move(a) : std::move(b);
    const auto capture_a = text_member(a->details, "captureId");
    const auto capture_b = text_member(b->details, "captureId");
    if (capture_a && capture_b && *capture_a == *capture_b) {
        // On a tie the target's sample stays: revisions 7 and 7 keep a, 7 and 8 take b.
        return revision_of(*b) > revision_of(*a) ? std::move(b) : std::move(a);
    }
    if (capture_a) {
        const bool owned_a = is_owned(report_id, *a);
        const bool owned_b = is_owned(report_id, *b);
        if (owned_a != owned_b) return owned_a ? std::move(a) : std::move(b);
        return prefer_other ? std::move(b) : std::move(a);
    }
    // Here a has no captureId and so cannot be owned; only b needs asking.
    if (is_owned(report_id, *b)) return b;
    return prefer_other ? std::move(b) : std::move(a);
}

}  // namespace

void merge_manual_diagnostic_sessions(ManualDiagnosticSession& target, ManualDiagnosticSession other,
                                      bool prefer_other) {
    if (target.report_id != other.report_id) return;
    // Both histories are read before the event lists change, since the erase and the moves below
    // would alter what they summarize.
    const RoutingSegmentHistory target_history = summarize_routing_segment_history(target.events);
    const RoutingSegmentHistory other_history = summarize_routing_segment_history(other.events);
    // The larger value is taken, not the sum: with drop counts 5 and 3 the merged history says 5.
    const RoutingSegmentHistory history{
        std::max(target_history.last_segment_revision, other_history.last_segment_revision),
        std::max(target_history.dropped_segment_count, other_history.dropped_segment_count)};
    if (!target.report_path) target.report_path = std::move(other.report_path);
    auto live = choose_live_sample(target.report_id, first_live_sample(target), first_live_sample(other), prefer_other);
    std::erase_if(target.events, [](const ManualDiagnosticEvent& e) { return e.key == kRoutingLiveKey; });

    // Copies mostly agree: the events both begin with are duplicates, so the
    // fingerprints are counted only when the other copy goes on beyond them.
    // An event of the other copy is a duplicate only while the target holds
    // its fingerprint more often than the other copy has shown it so far:
    // two events of one fingerprint (one 100 ns, one key, one message) in one
    // copy are two events, and neither is dropped.
    std::size_t shared = 0;
    // Live entries are gone from the target but not from the other list, so one there ends the
    // shared run early. The counting below then handles the rest.
    while (shared < target.events.size() && shared < other.events.size() &&
           same_fingerprint(target.events[shared], other.events[shared])) {
        ++shared;
    }
    if (shared < other.events.size()) {
        std::unordered_map<std::string, std::size_t> held;
        held.reserve(target.events.size() - shared);
        // Counting starts after the shared run. If the target still holds X twice and the other
        // copy shows it three times, two use up the count and the third is appended.
        for (std::size_t i = shared; i < target.events.size(); ++i) ++held[fingerprint(target.events[i])];
        for (std::size_t i = shared; i < other.events.size(); ++i) {
            // The choice among live samples is already made, so taking these over would leave more
            // than one.
            if (other.events[i].key == kRoutingLiveKey) continue;
            const auto found = held.find(fingerprint(other.events[i]));
            if (found != held.end() && found->second > 0) {
                --found->second;
                continue;
            }
            push_manual_diagnostic_event(target, std::move(other.events[i]));
        }
    }
    if (live) push_manual_diagnostic_event(target, std::move(*live));
    apply_routing_segment_retention(target, history);

    const auto by_time = [](const ManualDiagnosticEvent& a, const ManualDiagnosticEvent& b) { return a.at < b.at; };
    // The times are compared as text, which gives time order only while they share one format. The
    // stable sort keeps events of equal time in their present order.
    if (!std::is_sorted(target.events.begin(), target.events.end(), by_time)) {
        std::stable_sort(target.events.begin(), target.events.end(), by_time);
    }
}

}  // namespace pyrrox::manual_diagnostics::store
