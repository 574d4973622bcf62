// Small operations of the evidence builders on line texts: counting texts in
// a tally and cutting query strings out of a line before a report shows it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace pyrrox::diagnostic_log_evidence {

using TextTally = std::map<std::string, std::uint64_t, std::less<>>;

void increment_text_tally(TextTally& tally, std::string_view text);

// After every '?' the text up to the next white space, '"', '\'', '<', '>'
// or ']' (or the end) becomes "[REDACTED-QUERY]"; the rest is unchanged.
std::string redact_query_strings(std::string_view line);

}  // namespace pyrrox::diagnostic_log_evidence
