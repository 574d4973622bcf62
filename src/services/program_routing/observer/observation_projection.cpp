/*
 * Rebuilds observation reports and owner snapshots as new JSON objects, taking over just the
 * listed fields whose values have the expected kind. Numbers and booleans of the wrong kind are
 * dropped, while text outside a field's list becomes "unknown". Events pass through the same
 * helpers one by one up to a fixed limit, and what is cut or unrecognised is reported in two flags
 * on the result. Both public projections accept any JSON value, even null, and answer with an
 * object.
 */
#include "services/program_routing/observer/observation_projection.h"

#include <cstdint>
#include <string>
#include <utility>

#include "foundation/timestamp.h"

namespace pyrrox::routing_observer {
namespace {

// The phases and codes the producers of this system record, the recorder's
// replacements for malformed ones included.
const std::initializer_list<std::string_view> kPhases = {
    "api-owner", "api-identity", "hot-error", "mode-intent", "mode-patch", "mode-readback", "mode-cleanup",
    "mode-wait", "content-load", "api-guard", "api-read", "rule-source", "source-blocked", "source-proxy",
    "rebuild-retry", "rebuild-freeze", "rebuild-selection", "rebuild-mode", "rebuild-delete", "rebuild-round",
    "unknown_phase"};

// A code or phase that a producer starts to record must be added to its list. Until then it is
// exported as "unknown" and marks the whole report as projectionLimited.
const std::initializer_list<std::string_view> kCodes = {
    "owner-primary", "owner-v4", "owner-v6", "accepted", "confirmed", "mismatch", "attempt", "response",
    "response-limited", "transport-failed", "read-blocked", "read-superseded", "instance-confirmed",
    "instance-mismatch", "instance-proof-limited", "instance-config-limited", "instance-context-limited",
    "instance-context-changed", "foreign-owner", "content-pending", "api-owner-limited", "mode-operation-limited",
    "flow-capture-limited", "flow-cleanup-limited", "context-superseded", "worker-start-limited",
    "hot-operation-limited", "mode-changed", "retry-pending", "round-confirmed", "retry-accepted", "cancelled",
    "target-merged", "fence-unavailable", "snapshot-limited", "mode-unconfirmed", "scope-limited", "identity-limited",
    "close-limited", "api-unavailable", "owner-limited", "core-observation-limited", "operation-limited", "complete",
    "selected", "stage-published", "whole-confirmed", "frozen", "empty", "closed", "guard-blocked", "mode-missing",
    "observed", "invalid_code", "accepted-socket-mode-limited", "request-limited", "conditional-ack", "body-offered"};

// Used for owner snapshots. Events have their own copy of this list in project_event, so a new
// source has to be added in both places.
const std::initializer_list<std::string_view> kOwnerSources = {
    "ipv4-owner-pid-all", "table2-ipv4-ipv6", "socket-owner-pid", "socket-owner-pid+listener",
    "socket-owner-pid+same-core"};

constexpr std::string_view kCounterScope =
    "producer-process-lifetime; losses before binding are unattributed, not current-report event losses";
constexpr std::string_view kEventScope =
    "only bound events belong to this report; unbound and previous-binding entries are unattributed history";
constexpr std::string_view kEvidenceRole =
    "first available current owner snapshot for this binding; not a historical transition or proof of application "
    "traffic";

// Gives null for anything but an object, which lets the copy helpers take arbitrary input. A key
// holding JSON null is still found. The pointer refers into the source and is valid while that
// stays unchanged.
const json::Value* find(const json::Value& source, std::string_view key) {
    if (!source.is_object()) return nullptr;
    auto found = source.find(key);
    return found == source.end() ? nullptr : &*found;
}

bool is_unsigned_integer(const json::Value& v) {
    // A non-negative whole number may be stored as signed or unsigned, and both count. The
    // unsigned test comes first because a value above the signed 64-bit range would not survive
    // the signed read. Fractions such as 5.0 are refused.
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

bool is_batch_key(const std::string& key) {
    constexpr std::string_view kPrefix = "sha256:";
    // The length must be 7 + 64 = 71 characters, with hex digits of either case after the prefix.
    if (key.size() != kPrefix.size() + 64 || !key.starts_with(kPrefix)) return false;
    for (char c : std::string_view(key).substr(kPrefix.size())) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// An event that is not an object becomes an empty object, so it still takes its place in the list.
json::Value project_event(const json::Value& source) {
    json::Value out = json::Value::object();
    copy_unsigned_fields(source, out,
                         {"sequence", "producerPid", "intentRevision", "savedRevision", "appliedSavedRevision",
                          "modeRevision", "confirmedModeRevision", "httpStatus", "corePid", "observedOwnerPid",
                          "apiPort", "ownerStatus", "ownerRows", "ownerMatches", "contentStage", "ruleCount",
                          "frozenFlows", "selectedFlows", "attemptedFlows", "closedFlows", "skippedFlows",
                          "pendingFlows", "baselineSavedRevision", "roundRemaining"});
    copy_bool_fields(source, out,
                     {"desiredEnabled", "confirmedEnabled", "ownerConfirmed", "ownerConflict", "ownerLimited",
                      "contentReady", "limited"});
    copy_enum_field(source, out, "phase", kPhases);
    copy_enum_field(source, out, "code", kCodes);
    copy_enum_field(source, out, "reportAttribution", {"bound", "unbound", "previous-binding"});
    copy_enum_field(source, out, "observedMode", {"program_on", "program_off", "global", "rule", "unknown"});
    // Listing "unknown" does not change the outcome, since unlisted text becomes "unknown" anyway.
    copy_enum_field(source, out, "ownerSource",
                    {"ipv4-owner-pid-all", "table2-ipv4-ipv6", "socket-owner-pid", "socket-owner-pid+listener",
                     "socket-owner-pid+same-core", "unknown"});
    copy_enum_field(source, out, "httpMethod", {"GET", "PATCH", "DELETE", "unknown"});
    copy_enum_field(source, out, "apiEndpoint", {"configs", "connections", "connection-id", "unknown"});
    copy_enum_field(source, out, "apiPurpose",
                    {"mode-observe", "mode-confirm", "toggle-freeze", "toggle-cleanup-mode", "toggle-cleanup-verify",
                     "rule-freeze", "rule-rebuild-mode", "rule-rebuild-snapshot", "rule-rebuild-verify", "unknown"});
    // The length is checked before parsing, so long text is not parsed at all. A valid time is
    // copied as written; a bad one is left out, not replaced by "unknown". The batch key below is
    // treated the same way.
    if (const json::Value* at = find(source, "observedAt"); at && at->is_string()) {
        const auto& text = at->get_ref<const std::string&>();
        if (text.size() <= 64 && timestamp::parse_rfc3339(text)) out["observedAt"] = text;
    }
    if (const json::Value* key = find(source, "batchKey"); key && key->is_string()) {
        const auto& text = key->get_ref<const std::string&>();
        if (is_batch_key(text)) out["batchKey"] = text;
    }
    return out;
}

// Expects an event that is already projected, where unlisted text has become "unknown". A missing
// phase or code does not count, and the other listed fields are not looked at.
bool names_outside_lists(const json::Value& event) {
    for (const char* key : {"phase", "code"}) {
        const json::Value* v = find(event, key);
        if (v && v->is_string() && v->get_ref<const std::string&>() == "unknown") return true;
    }
    return false;
}

}  // namespace

void copy_unsigned_fields(const json::Value& source, json::Value& out, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const json::Value* v = find(source, key);
        if (!v || !is_unsigned_integer(*v)) continue;
        // Both branches give an unsigned 64-bit value, so the output has one number kind: a signed
        // 7 becomes an unsigned 7, while -1 was skipped above.
        out[std::string(key)] = v->is_number_unsigned() ? v->get<std::uint64_t>()
                                                        : static_cast<std::uint64_t>(v->get<std::int64_t>());
    }
}

void copy_bool_fields(const json::Value& source, json::Value& out, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const json::Value* v = find(source, key);
        // Nothing is converted: the number 1 or the text "true" leaves the key out.
        if (v && v->is_boolean()) out[std::string(key)] = v->get<bool>();
    }
}

void copy_enum_field(const json::Value& source, json::Value& out, std::string_view key,
                     std::initializer_list<std::string_view> allowed) {
    const json::Value* v = find(source, key);
    // An absent or non-text value leaves the key out, so readers can tell a missing field from an
    // unrecognised one.
    if (!v || !v->is_string()) return;
    const auto& text = v->get_ref<const std::string&>();
    std::string kept = "unknown";
    for (std::string_view a : allowed) {
        // The comparison is exact, case included: for httpMethod, "GET" is kept but "get" becomes
        // "unknown".
        if (text == a) {
            kept = text;
            break;
        }
    }
    out[std::string(key)] = std::move(kept);
}

json::Value project_observation_report(const json::Value& source) {
    json::Value out = json::Value::object();
    copy_unsigned_fields(source, out,
                         {"producerPid", "queueCapacity", "maxRetainedEvents", "acceptedEvents", "processedEvents",
                          "completedEvents", "pendingEvents", "queuedEvents", "inFlightEvents", "droppedEvents",
                          "evictedEvents", "invalidCodes", "startFailures", "reportWriteFailures",
                          "reportSkippedEvents", "reportPersistedEvents", "reportUnboundEvents", "reportStaleEvents",
                          "reportScopeFailures", "exchangeWriteFailures"});
    copy_bool_fields(source, out,
                     {"observationLimited", "writerStarted", "historyTruncated", "reportScopeKnown",
                      "snapshotContended"});
    copy_enum_field(source, out, "status", {"limited", "waiting", "collected"});

    json::Value events = json::Value::array();
    bool outside_lists = false;
    bool more_than_kept = false;
    if (const json::Value* listed = find(source, "events"); listed && listed->is_array()) {
        // Compared before copying: a list exactly at the limit is complete, while one more entry
        // keeps the first ones and sets the truncation flag.
        more_than_kept = listed->size() > kMaxProjectedEvents;
        for (std::size_t i = 0; i < listed->size() && i < kMaxProjectedEvents; ++i) {
            json::Value event = project_event((*listed)[i]);
            // Has to run before the event is moved into the array on the next line.
            outside_lists = outside_lists || names_outside_lists(event);
            events.push_back(std::move(event));
        }
    }
    // Set even when the source has no event list, so readers find an empty array, not a missing
    // key.
    out["events"] = std::move(events);

    // A true flag in the source is kept. When a projected report is projected again, its shortened
    // list no longer exceeds the limit, and without this the second pass would call it complete.
    const json::Value* truncated = find(source, "projectionTruncated");
    out["projectionTruncated"] = (truncated && truncated->is_boolean() && truncated->get<bool>()) || more_than_kept;
    const json::Value* limited = find(source, "projectionLimited");
    out["projectionLimited"] = outside_lists || (limited && limited->is_boolean() && limited->get<bool>());
    // Fixed text, written whatever the source says under this key or the next one.
    out["counterScope"] = std::string(kCounterScope);
    out["eventScope"] = std::string(kEventScope);
    return out;
}

json::Value project_owner_snapshot(const json::Value& source) {
    json::Value out = json::Value::object();
    copy_unsigned_fields(source, out, {"expectedPid", "port"});
    copy_bool_fields(source, out, {"confirmed", "conflict", "limited"});
    copy_enum_field(source, out, "source", kOwnerSources);
    for (const char* section : {"primary", "ipv4", "ipv6"}) {
        const json::Value* evidence = find(source, section);
        // A section that is missing or not an object is left out. One that is an empty object
        // stays as an empty object, so the two cases remain distinct.
        if (!evidence || !evidence->is_object()) continue;
        json::Value projected = json::Value::object();
        copy_unsigned_fields(*evidence, projected, {"status", "rows", "matches"});
        copy_bool_fields(*evidence, projected, {"limited"});
        copy_enum_field(*evidence, projected, "reason",
                        {"ok", "size-query", "size-limit", "read-query-or-size", "row-layout", "retry-limit",
                         "snapshot-limited"});
        out[section] = std::move(projected);
    }
    const json::Value* pid = find(source, "expectedPid");
    // Uses the same test as the copy above, so this is true exactly when expectedPid was copied. A
    // pid of 0 counts as known; a negative or text value does not.
    out["snapshotKnown"] = pid != nullptr && is_unsigned_integer(*pid);
    out["evidenceRole"] = std::string(kEvidenceRole);
    return out;
}

}  // namespace pyrrox::routing_observer
