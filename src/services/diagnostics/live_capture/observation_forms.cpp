/*
 * Writes a row in two ways that must keep the same set of fields. The compact text is appended
 * piece by piece to one string by a small writer, because the row store needs its length each time
 * it retains a row. The JSON value is filled directly in its object, since the summary converts
 * every retained row. A field added to one form belongs in the other too, or the measured size no
 * longer reflects what is listed.
 */
#include "services/diagnostics/live_capture/observation_forms.h"

#include "foundation/json/writer.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pyrrox::diagnostic_live_capture {
namespace {

// Builds one flat JSON object in a single buffer. The constructor opens it, each field method
// writes the name through key() and then exactly one value, and finish() closes it; a key without
// a value would leave the text malformed.
class CompactWriter {
public:
    CompactWriter() { out_.reserve(128); out_ += '{'; }

    void key(std::string_view name) {
        // The buffer holds just the opening brace before the first field, so a size of 1 means no
        // comma is due. This relies on the constructor having written the brace.
        if (out_.size() > 1) out_ += ',';
        json::append_quoted(out_, name);
        out_ += ':';
    }
    void text(std::string_view name, std::string_view value) { key(name); json::append_quoted(out_, value); }
    // A missing text is still written, as null, so it also counts towards the row's size.
    void optional_text(std::string_view name, const std::optional<std::string>& value) {
        key(name);
        if (value) json::append_quoted(out_, *value); else out_ += "null";
    }
    void flag(std::string_view name, bool value) { key(name); out_ += value ? "true" : "false"; }
    void flag(std::string_view name, const std::optional<bool>& value) {
        key(name);
        // The outer test asks whether there is a value, the inner one what it is: a stored false
        // gives "false", and only an empty optional gives "null".
        out_ += value ? (*value ? "true" : "false") : "null";
    }
    void number(std::string_view name, std::uint64_t value) { key(name); out_ += std::to_string(value); }
    void number(std::string_view name, const std::optional<std::uint16_t>& value) {
        key(name);
        out_ += value ? std::to_string(*value) : "null";
    }
    // An empty list comes out as [], and two entries a and b as ["a","b"].
    void texts(std::string_view name, const std::vector<std::string>& values) {
        key(name);
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out_ += ',';
            json::append_quoted(out_, values[i]);
        }
        out_ += ']';
    }
    // Callable only on an expiring writer, because it moves the buffer out; it must be the last
    // call made on it.
    std::string finish() && { out_ += '}'; return std::move(out_); }

private:
    std::string out_;
};

}  // namespace

// Every name and value here counts against the byte budget, so a new field or a longer name lets
// fewer rows be retained. A row that starts with source "logs" begins {"source":"logs", and the
// next key adds its comma.
std::string observation_compact_text(const LiveRoutingObservation& row) {
    CompactWriter w;
    w.text("source", row.source);
    w.number("segmentId", row.segment_id);
    w.text("connectionKey", row.connection_key);
    w.optional_text("firstSeenAt", row.first_seen_at);
    w.optional_text("lastSeenAt", row.last_seen_at);
    w.flag("startedBeforeCapture", row.started_before_capture);
    w.optional_text("exeName", row.exe_name);
    w.optional_text("processPathHash", row.process_path_hash);
    w.optional_text("parentDirectoryHash", row.parent_directory_hash);
    w.flag("processKnown", row.process_known);
    w.optional_text("destinationHost", row.destination_host);
    w.number("targetPort", row.target_port);
    w.text("network", row.network);
    w.text("inboundKind", row.inbound_kind);
    w.text("observedOutlet", row.observed_outlet);
    w.texts("knownChains", row.known_chains);
    w.texts("unknownChainHashes", row.unknown_chain_hashes);
    w.text("observedRuleKind", row.observed_rule_kind);
    w.optional_text("ruleHash", row.rule_hash);
    w.optional_text("lastLogLevel", row.last_log_level);
    w.optional_text("errorClass", row.error_class);
    w.flag("correlationLimited", row.correlation_limited);
    return std::move(w).finish();
}

json::Value observation_to_value(const LiveRoutingObservation& row) {
    // Members added in ascending order of their names, each at the end of the
    // object's map: no pair lists built and copied, no search for the place.
    json::Value value = json::Value::object();
    auto& members = value.get_ref<json::Value::object_t&>();
    // The hint is right only while each name sorts after those already added, uppercase before
    // lowercase: "processKnown" precedes "processPathHash" because K sorts before P. A name out of
    // order would still land in its place but cost a search, and a repeated name would keep its
    // first value.
    const auto add = [&members](const char* key, json::Value member) {
        members.emplace_hint(members.end(), key, std::move(member));
    };
    add("connectionKey", row.connection_key);
    add("correlationLimited", row.correlation_limited);
    add("destinationHost", json::or_null(row.destination_host));
    add("errorClass", json::or_null(row.error_class));
    add("exeName", json::or_null(row.exe_name));
    add("firstSeenAt", json::or_null(row.first_seen_at));
    add("inboundKind", row.inbound_kind);
    add("knownChains", row.known_chains);
    add("lastLogLevel", json::or_null(row.last_log_level));
    add("lastSeenAt", json::or_null(row.last_seen_at));
    add("network", row.network);
    add("observedOutlet", row.observed_outlet);
    add("observedRuleKind", row.observed_rule_kind);
    add("parentDirectoryHash", json::or_null(row.parent_directory_hash));
    add("processKnown", row.process_known);
    add("processPathHash", json::or_null(row.process_path_hash));
    add("ruleHash", json::or_null(row.rule_hash));
    add("segmentId", row.segment_id);
    add("source", row.source);
    add("startedBeforeCapture", json::or_null(row.started_before_capture));
    add("targetPort", json::or_null(row.target_port));
    add("unknownChainHashes", row.unknown_chain_hashes);
    return value;
}

}  // namespace pyrrox::diagnostic_live_capture
