// The diagnostic model's readers over any JSON: the report records read alike
// from text and from a value and write back as themselves; the runner input,
// after the legacy folding, is refused or read into a record that writes back
// as itself; and the tolerant readers answer every value, of any kind, depth or
// size, with results of their stated shape.
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/timestamp.h"
#include "fuzz_check.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/evidence_rules.h"
#include "services/diagnostics/model/json_readers.h"
#include "services/diagnostics/model/legacy_keys.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

using namespace pyrrox;
using namespace pyrrox::diagnostic_model;

namespace {

// Takes its own copy, since the folding rewrites the document in place and the reader then
// consumes it; the caller goes on to use its value for the other readers.
void check_runner_input(json::Value document) {
    // The kind and the length are noted before the folding and the move, so the later check speaks
    // of the input as it came.
    const bool was_array = document.is_array();
    const std::size_t length = was_array ? document.size() : 0;
    fold_legacy_runner_input_keys(document);
    if (document.is_object()) {
        for (const char* legacy : {"kernelConfigSummaryAfter", "xrayConfigSummaryAfter", "kernelDiagnosticLogs",
                                   "xrayDiagnosticLogs"}) {
            fuzz::require(!document.contains(legacy), "no legacy key is left after the folding");
        }
    }
    auto input = RunnerInput::deserialize(std::move(document));
    if (!input) {
        fuzz::require(!input.error().empty(), "a refused runner input says why");
        return;
    }
    // Limits arrays only: an array of 45 or 47 elements must be refused, while an object is free
    // to have another number of members and still be read.
    fuzz::require(!was_array || length == kRunnerInputFieldCount, "an array reads only with all 46 elements");
    const json::Value members = input->to_value();
    fuzz::require(members.size() == kRunnerInputFieldCount, "the record writes its 46 members");
    auto again = RunnerInput::deserialize(members);
    fuzz::require(static_cast<bool>(again), "the written runner input reads back");
    fuzz::require(*again == *input, "the written runner input reads back as the same record");
}

void check_readers(const json::Value& value, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        const auto items = count_json_items_at(value, key);
        // Stays null when the value is not an object or lacks the key, and the count must then be
        // 0; otherwise it must match the list that collect_json_items builds from the same member.
        const json::Value* member = value.is_object() && value.contains(key) ? &value.at(key) : nullptr;
        fuzz::require(items == (member ? collect_json_items(*member).size() : 0), "the count is the collected items'");
        if (auto tag = read_sha256_tag(value, key)) {
            // The prefix "sha256:" is 7 characters, and 7 + 64 = 71.
            fuzz::require(tag->size() == 71 && tag->starts_with("sha256:"), "a tag is sha256: and 64 digits");
        }
        // The text returned must be a fixed point: parsing it and formatting the result gives the
        // same characters, offset included.
        if (auto at = read_rfc3339_field(value, key)) {
            auto parsed = timestamp::parse_rfc3339_with_offset(*at);
            fuzz::require(parsed.has_value(), "a canonical timestamp reads again");
            fuzz::require(timestamp::format_rfc3339_with_offset(*parsed) == *at, "the canonical form is stable");
        }
        if (auto word = read_allowed_string(value, key, {"pass", "fail"})) {
            fuzz::require(*word == "pass" || *word == "fail", "only an allowed word is copied");
        }
        const json::Value index = evidence_index32(value, key);
        // Null stands for no index, and the largest index allowed is 4,294,967,295. The one is
        // widened to 64 bits before the shift, because shifting a 32-bit one by 32 is undefined.
        fuzz::require(index.is_null() || index.get<std::uint64_t>() < (std::uint64_t{1} << 32), "an index fits 32 bits");
        (void)first_string_field(value, {key, "name"});
        (void)read_unsigned_field(value, {key, "RouteMetric"});
        (void)read_bool_field(value, {key, "enabled"});
        (void)evidence_bool_or_null(value, key);
        (void)evidence_bool_or_false(value, key);
        (void)evidence_status_word(value, key, {"up", "down"});
        (void)evidence_unsigned(value, key);
        (void)evidence_timestamp(value, key);
        // The implication runs one way: where text presence is true, string presence must be too,
        // but a string may be present without counting as text.
        const bool text = evidence_text_presence(value, key).get<bool>();
        fuzz::require(!text || evidence_string_presence(value, key).get<bool>(), "a text is a string");
    }
    const auto metric = read_route_metric(value);
    // Only an object can give a metric below the default part; a number, a list or null must reach
    // at least that value and so sort after rows with small metrics.
    fuzz::require(metric >= kDefaultMetricPart || value.is_object(), "a row without metrics sorts last");
}

// The value itself and its first members, with their own keys and fixed ones.
void check_readers_around(const json::Value& value) {
    std::vector<std::string> keys = {"at", "fingerprint", "RouteMetric", "", "value"};
    std::size_t seen = 0;
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // Stops at the seventeenth member, so at most 16 own keys join the 5 fixed ones, 21 in
            // all, and a huge object does not multiply the work.
            if (seen++ == 16) break;
            keys.push_back(key);
        }
    }
    check_readers(value, keys);
    // Without this reset a large object would leave the counter at 17, the test for 16 below would
    // never match, and all of its members would be walked.
    seen = 0;
    for (const auto& member : value) {
        // Iterating over a plain number or string yields that value itself once, so the loop
        // leaves at once for anything that is not an array or object; it was already checked
        // above.
        if (!value.is_structured() || seen++ == 16) break;
        check_readers(member, keys);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // The record checks take the raw text and run before the parse, so input that is not valid
    // JSON still reaches the text readers.
    fuzz::check_record_forms<DiagnosticReport>(text);
    fuzz::check_record_forms<DiagnosticSection>(text);
    fuzz::check_record_forms<DiagnosticCheckResult>(text);
    auto value = json::parse(text);
    if (!value) return 0;
    check_runner_input(*value);
    check_readers_around(*value);
    (void)annotate_check_details(*value, "network", "high", "fuzz");
    return 0;
}
