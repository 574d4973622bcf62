/*
 * Reads loosely shaped diagnostic JSON without failing on a wrong type. The private member lookups
 * return pointers into the caller's value, and the public readers check the type and hand back
 * copies, apart from `json_items`, which returns a view. Readers that take several keys try them
 * in the order given.
 */
#include "services/diagnostics/model/json_readers.h"

#include "foundation/timestamp.h"
#include "vocabulary/saturating.h"

namespace pyrrox::diagnostic_model {
namespace {

// The member `key` of an object; nothing for a missing key or a non-object.
const json::Value* member(const json::Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// The pointer refers into `value`, so it is good only while that value lives unchanged.
const std::string* string_member(const json::Value& value, std::string_view key) {
    const json::Value* m = member(value, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The default also applies when the metric is present but is not an unsigned integer.
std::uint64_t metric_part(const json::Value& row, std::string_view key, std::string_view alternative) {
    return read_unsigned_field(row, {key, alternative}).value_or(kDefaultMetricPart);
}

}  // namespace

std::optional<std::uint64_t> unsigned_integer_value(const json::Value& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Covers integers stored as signed: 5 is accepted, -1 is not, and 5.0 is not an integer kind
    // at all.
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

// Copies the items, so unlike the span from `json_items` the result may outlive `value`.
std::vector<json::Value> collect_json_items(const json::Value& value) {
    const auto items = json_items(value);
    return std::vector<json::Value>(items.begin(), items.end());
}

std::span<const json::Value> json_items(const json::Value& value) {
    if (value.is_array()) return value.get_ref<const json::Value::array_t&>();
    // A lone object is treated as a list of one: the span points at `value` itself, so the caller
    // must keep it alive.
    if (value.is_object()) return {&value, 1};
    return {};
}

// Counts by the same rule as `json_items`: an array by its size, an object as 1, anything else as
// 0.
std::uint64_t count_json_items_at(const json::Value& value, std::string_view key) {
    const json::Value* m = member(value, key);
    if (!m) return 0;
    if (m->is_array()) return m->size();
    return m->is_object() ? 1 : 0;
}

std::optional<std::string> first_string_field(const json::Value& value, Keys keys) {
    for (std::string_view key : keys) {
        // An empty string counts as found and ends the search; a member of another type is passed
        // over for the next key.
        if (const std::string* s = string_member(value, key)) return *s;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> read_unsigned_field(const json::Value& value, Keys keys) {
    for (std::string_view key : keys) {
        if (const json::Value* m = member(value, key)) {
            // A key with an unusable value does not end the search, so -1 under the first key
            // still lets the second one answer.
            if (auto n = unsigned_integer_value(*m)) return n;
        }
    }
    return std::nullopt;
}

std::optional<bool> read_bool_field(const json::Value& value, Keys keys) {
    for (std::string_view key : keys) {
        const json::Value* m = member(value, key);
        if (m && m->is_boolean()) return m->get<bool>();
    }
    return std::nullopt;
}

// Adds the two parts of a row's metric, for example 25 and 10 to 35. The addition saturates, so
// huge inputs cannot wrap round to a small metric.
std::uint64_t read_route_metric(const json::Value& row) {
    std::uint64_t total = metric_part(row, "RouteMetric", "routeMetric");
    add_saturating(total, metric_part(row, "InterfaceMetric", "interfaceMetric"));
    return total;
}

std::optional<std::string> read_sha256_tag(const json::Value& value, std::string_view key) {
    constexpr std::string_view kPrefix = "sha256:";
    const std::string* s = string_member(value, key);
    // The whole text must be 71 characters, 7 of prefix and 64 of digits. The prefix is matched in
    // lower case, while the digits may be in either case and are returned as they stand.
    if (!s || s->size() != kPrefix.size() + 64 || !s->starts_with(kPrefix)) return std::nullopt;
    for (std::size_t i = kPrefix.size(); i < s->size(); ++i) {
        if (!is_hex_digit((*s)[i])) return std::nullopt;
    }
    return *s;
}

json::Value unsupported_collection_placeholder() {
    return json::Value{{"observationLimited", true}, {"reason", "unsupported_collection_type"}, {"redacted", true}};
}

std::optional<std::string> read_allowed_string(const json::Value& value, std::string_view key, Keys allowed) {
    const std::string* s = string_member(value, key);
    if (!s) return std::nullopt;
    for (std::string_view word : allowed) {
        // The match is exact, including case.
        if (*s == word) return *s;
    }
    return std::nullopt;
}

std::optional<std::string> read_rfc3339_field(const json::Value& value, std::string_view key) {
    const std::string* s = string_member(value, key);
    if (!s) return std::nullopt;
    auto at = timestamp::parse_rfc3339_with_offset(*s);
    if (!at) return std::nullopt;
    // Formatted anew from the parsed time, so the result may be spelled differently from the
    // input.
    return timestamp::format_rfc3339_with_offset(*at);
}

}  // namespace pyrrox::diagnostic_model
