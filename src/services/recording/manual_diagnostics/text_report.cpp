/*
 * Builds the plain-text report by appending to one string from top to bottom: header, evidence
 * section, a JSON block of validation cases, then the numbered events. Event details pass through
 * report_details with the caller's normalizer and then normalize_text_report_value, while keys and
 * messages pass through redact_report_text, both with one node identity taken from the session.
 * The evidence helpers read a member by name and kind, and on a miss write a default or leave the
 * line out, so an oddly shaped evidence object still gives a section.
 */
#include "services/recording/manual_diagnostics/text_report.h"

#include <exception>
#include <string_view>

#include "foundation/build_info.h"
#include "foundation/json/writer.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/report_text_lines.h"
#include "services/recording/normalizers/network_profile_summary.h"

namespace pyrrox::manual_diagnostics {
namespace {

constexpr std::string_view kCaseKeyPrefix = "validation.case.";

// Recurses through arrays and objects to any depth. A member goes only when both its name and its
// text match, so a "platform" of "linux" or a numeric "appVersion" stays, as the report's Context
// line promises.
void drop_header_members(json::Value& value) {
    if (value.is_array()) {
        for (auto& element : value) drop_header_members(element);
        return;
    }
    if (!value.is_object()) return;
    for (auto it = value.begin(); it != value.end();) {
        const bool text = it.value().is_string();
        // `text` is tested first because get_ref to a string throws on a value of another kind.
        const bool header = text && ((it.key() == "platform" && it.value().get_ref<const std::string&>() == "windows") ||
                                     (it.key() == "appVersion" &&
                                      it.value().get_ref<const std::string&>() == build_info::kVersion));
        if (header) {
            // erase returns the iterator after the removed member, so only the other branch
            // advances; stepping here as well would skip a member.
            it = value.erase(it);
        } else {
            drop_header_members(it.value());
            ++it;
        }
    }
}

void append_labelled(std::string& out, std::string_view label, std::string_view text) {
    out += label;
    append_stored_text(out, text);
    out += '\n';
}

// The member when it is of the kind `is` accepts, else none.
template <class Is>
const json::Value* member_if(const json::Value& object, std::string_view name, Is is) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() || !is(*found)) return nullptr;
    // Points into `object`, so the result may be used only while that value lives unchanged.
    return &*found;
}

bool is_text(const json::Value& v) { return v.is_string(); }
bool is_flag(const json::Value& v) { return v.is_boolean(); }
bool is_any(const json::Value&) { return true; }

void append_text_member(std::string& out, const json::Value& evidence, std::string_view name,
                        std::string_view fallback) {
    const json::Value* found = member_if(evidence, name, is_text);
    // Both arms must be of one type, so the stored text is copied into a temporary, which lives
    // until the call has returned.
    append_labelled(out, std::string(name) + ": ", found ? found->get_ref<const std::string&>() : std::string(fallback));
}

// Only a real boolean counts: a stored text "false" is passed over and `fallback` is printed.
void append_flag_member(std::string& out, const json::Value& evidence, std::string_view name, bool fallback) {
    const json::Value* found = member_if(evidence, name, is_flag);
    const bool flag = found ? found->get<bool>() : fallback;
    append_labelled(out, std::string(name) + ": ", flag ? "true" : "false");
}

void append_compact_member(std::string& out, const json::Value& evidence, std::string_view name) {
    const json::Value* found = member_if(evidence, name, is_any);
    if (!found) return;
    std::string compact;
    try {
        compact = json::to_compact(*found);
    } catch (const std::exception&) {
        // A member that cannot be serialised loses its line, label included, and the rest of the
        // section goes on.
        return;
    }
    append_labelled(out, std::string(name) + ": ", compact);
}

// A missing member writes nothing, not even the heading. `fallback` is not a default for that
// case; it is handed on to append_json_lines for a member that is present.
void append_block_member(std::string& out, const json::Value& evidence, std::string_view name,
                         std::string_view fallback) {
    const json::Value* found = member_if(evidence, name, is_any);
    if (!found) return;
    out += name;
    out += ":\n";
    append_json_lines(out, *found, "  ", fallback);
}

// Searches from the newest event back, and the first begin or end marker decides. Begin, end,
// begin gives true; begin, end gives false, as does a session with no marker. Other case events,
// such as samples, are passed over.
bool unfinished_case(const ManualDiagnosticSession& session) {
    for (auto it = session.events.rbegin(); it != session.events.rend(); ++it) {
        if (it->key == "validation.case.begin") return true;
        if (it->key == "validation.case.end") return false;
    }
    return false;
}

}  // namespace

json::Value normalize_text_report_value(json::Value value) {
    drop_header_members(value);
    round_json_floats_in_place(value);
    return value;
}

std::string render_tcp_only_evidence_section(const json::Value& given) {
    const json::Value evidence = normalize_text_report_value(given);
    std::string out = "TCP-Only / M7 Evidence\n";
    out += std::string(22, '-');
    out += '\n';
    append_text_member(out, evidence, "evidenceSchema", "m7-tcp-only-v1");
    // Taken from the build, since the normalisation above has just removed an equal appVersion
    // from the evidence.
    append_labelled(out, "appVersion: ", build_info::kVersion);
    append_text_member(out, evidence, "dataPath", "tcp-only");
    append_flag_member(out, evidence, "serverUdpUnsupported", true);
    append_text_member(out, evidence, "networkProfile", "stable");
    append_flag_member(out, evidence, "nodeQualitySamplingEnabled", false);
    append_flag_member(out, evidence, "limitedMuxEnabled", false);
    // A count may be held as a signed or an unsigned integer, so both kinds are accepted: 5 passes
    // either way, while -1 and a floating number do not. There is no default, so a refused value
    // leaves the line out.
    const auto is_count = [](const json::Value& v) {
        return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    };
    if (const json::Value* budget = member_if(evidence, "preferredStreamBudget", is_count)) {
        append_labelled(out, "preferredStreamBudget: ", json::to_compact(*budget));
    }
    append_compact_member(out, evidence, "proxyType");
    append_compact_member(out, evidence, "proxyMode");
    append_block_member(out, evidence, "nodeQualityTop", "[]");
    append_block_member(out, evidence, "streamBudget", "{}");
    append_text_member(out, evidence, "note", "Server UDP unsupported; TCP-only data path.");
    out += '\n';
    return out;
}

std::string render_manual_diagnostics_report(const ManualDiagnosticSession& session,
                                             const std::optional<std::string>& ended_at,
                                             const DetailsNormalizer& normalize_details) {
    const diagnostic_redaction::NodeIdentity identity = session_node_identity(session);
    // The header drop and the float rounding run last, on what report_details returns, so they
    // also reach members that the normalizer put there.
    const auto details_of = [&](const json::Value& details) {
        return normalize_text_report_value(report_details(details, normalize_details, identity));
    };
    std::string out = "Pyrrox Manual Diagnostics Report\n";
    out += std::string(35, '=');
    out += "\n\n";
    append_labelled(out, "Report ID: ", session.report_id);
    append_labelled(out, "Started At: ", session.started_at);
    append_labelled(out, "Ended At: ", ended_at.value_or("IN-PROGRESS"));
    out += ended_at ? "Status: completed\n" : "Status: in-progress\n";
    out += "Schema Version: 2\n";
    append_labelled(out, "App Version: ", build_info::kVersion);
    out += "Platform: windows\n";
    out += "Context: repeated appVersion/platform JSON values inherit the report header; differing values are "
           "retained.\n";
    out += "Redaction: default; proxy URLs, tokens, secrets, device id, node ids, server hosts and node arrays are "
           "redacted; node names are kept, without any host, link or UUID in them.\n\n";

    // Only the caller's normalizer is applied here; the section function runs
    // normalize_text_report_value itself.
    out += render_tcp_only_evidence_section(normalize_details(diagnostic_normalizers::summarize_network_profile_policy()));

    out += "Validation Cases (window evidence, not automatic pass)\n";
    json::Value cases = json::Value::array();
    for (const auto& event : session.events) {
        // Takes each key with the prefix, so begin, sample and end events share one array in
        // recorded order. They are listed again under "Events", where nothing is filtered.
        if (!event.key.starts_with(kCaseKeyPrefix)) continue;
        cases.push_back({{"at", event.at}, {"details", details_of(event.details)}, {"event", redact_report_text(event.key, identity)}});
    }
    const json::Value block = {{"cases", std::move(cases)},
                               {"dropCountScope", "process lifetime; cross-process loss may be unknown"},
                               {"eventDropsInThisProcess", store::manual_event_drop_count().load()},
                               {"runId", session.report_id},
                               {"unfinishedCase", unfinished_case(session)}};
    append_json_lines(out, block, "", "");
    out += '\n';

    out += "Events\n";
    out += std::string(6, '-');
    out += '\n';
    std::size_t number = 0;
    for (const auto& event : session.events) {
        // Incremented before printing, so numbering starts at 1. The finished line reads "1.
        // [time] key - message", with the details indented below it.
        out += std::to_string(++number);
        out += ". [";
        append_stored_text(out, event.at);
        out += "] ";
        append_stored_text(out, redact_report_text(event.key, identity));
        out += " - ";
        append_stored_text(out, redact_report_text(event.message, identity));
        out += '\n';
        append_json_lines(out, details_of(event.details), "   ", "{}");
        out += '\n';
    }
    return out;
}

}  // namespace pyrrox::manual_diagnostics
