#include "services/diagnostics/evidence/node_rows.h"

#include <string>
#include <string_view>

#include "services/diagnostics/evidence/members.h"
#include "services/diagnostics/evidence/normalizer_levels.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"
#include "services/recording/redaction/free_text_redaction.h"
#include "services/recording/redaction/proxy_url_redaction.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evidence {
namespace {

using json::Value;
namespace redaction = diagnostic_redaction;

Value string_or_null(const Value& entry, std::string_view key) {
    const std::string* s = string_member(entry, key);
    return s ? Value(*s) : Value(nullptr);
}

Value bool_or_null(const Value& entry, std::string_view key) {
    const Value* m = find_member(entry, key);
    return m && m->is_boolean() ? *m : Value(nullptr);
}

bool has_url(const Value& entry) {
    const std::string* url = string_member(entry, "url");
    return url && !text::trim(*url).empty();
}

// `delay` as it is, of any kind; the marker when it nests deeper than the row
// at `row_level` may hold.
Value delay(const Value& entry, int row_level) {
    const Value* d = find_member(entry, "delay");
    if (!d) return nullptr;
    return levels::nests_within(*d, levels::kResultLevels - row_level) ? *d
                                                                       : diagnostic_model::unsupported_collection_placeholder();
}

// An invalid reason may quote the link: it passes the value redaction in
// both modes, and the row's own identities go.
Value redacted(const Value& entry, std::string_view key, bool debug) {
    const std::string* s = string_member(entry, key);
    if (!s) return nullptr;
    return redaction::redact_node_identities(redaction::redact_diagnostic_value(*s, key, debug),
                                             redaction::node_identity_of(entry), debug);
}

// A node's name comes from the subscription and may hold a share link, the
// node's UUID (with or without dashes) or its host: the node-name redaction
// with the row's own identities.
Value name_of(const Value& entry, bool debug) {
    const std::string* s = string_member(entry, "name");
    return s ? Value(redaction::redact_node_name(*s, debug, redaction::node_identity_of(entry))) : Value(nullptr);
}

Value default_row(const Value& entry, int row_level) {
    return {{"idPresent", string_member(entry, "id") != nullptr},
            {"name", name_of(entry, false)},
            {"serverHostPresent", string_member(entry, "serverHost") != nullptr},
            {"allowInsecure", bool_or_null(entry, "allowInsecure")},
            {"ipStrategy", string_or_null(entry, "ipStrategy")},
            {"valid", bool_or_null(entry, "valid")},
            {"invalidReason", redacted(entry, "invalidReason", false)},
            {"hasUrl", has_url(entry)},
            {"hasUserAgent", string_member(entry, "userAgent") != nullptr},
            {"delay", delay(entry, row_level)}};
}

// The page names a node by its name: the id the debug form keeps passes the
// node-name redaction of the debug mode (no UUID in any form, no link).
Value id_of(const Value& entry) {
    const std::string* s = string_member(entry, "id");
    return s ? Value(redaction::redact_node_name(*s, true, redaction::node_identity_of(entry))) : Value(nullptr);
}

Value debug_redacted(const Value& entry, std::string_view key) { return redacted(entry, key, true); }

Value debug_row(const Value& entry, int row_level) {
    const Value* allows = find_member(entry, "allows");
    return {{"id", id_of(entry)},
            {"idPresent", string_member(entry, "id") != nullptr},
            {"name", name_of(entry, true)},
            {"serverHost", debug_redacted(entry, "serverHost")},
            {"allowInsecure", bool_or_null(entry, "allowInsecure")},
            {"ipStrategy", string_or_null(entry, "ipStrategy")},
            {"valid", bool_or_null(entry, "valid")},
            {"invalidReason", debug_redacted(entry, "invalidReason")},
            // The link itself never goes out.
            {"url", has_url(entry) ? Value(redaction::kRedactedProxyUrl) : Value(nullptr)},
            {"userAgent", debug_redacted(entry, "userAgent")},
            {"allows", allows ? levels::normalize_at(*allows, "allows", true, row_level + 1) : Value(nullptr)},
            {"delay", delay(entry, row_level)}};
}

}  // namespace

namespace levels {

json::Value node_rows_at(Elements elements, bool debug, int level) {
    Value out = Value::array();
    out.get_ref<Value::array_t&>().reserve(elements.size());
    for (const Value& entry : elements) out.push_back(debug ? debug_row(entry, level + 1) : default_row(entry, level + 1));
    return out;
}

}  // namespace levels

json::Value normalize_node_rows(Elements elements, bool debug) { return levels::node_rows_at(elements, debug, 1); }

}  // namespace pyrrox::diagnostic_evidence
