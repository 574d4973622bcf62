/*
 * Counts texts in an ordered map and copies lines with their query strings replaced.
 */
#include "services/diagnostics/log_evidence/log_line_text.h"

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

void increment_text_tally(TextTally& tally, std::string_view text) {
    // The map's transparent comparison finds a view without building a string; one is made only
    // for a text not yet counted.
    auto found = tally.find(text);
    if (found == tally.end()) found = tally.emplace(std::string(text), 0).first;
    ++found->second;
}

std::string redact_query_strings(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t at = 0;
    while (at < line.size()) {
        char c = line[at++];
        out.push_back(c);
        // The '?' itself stays: "/a?k=v x" becomes "/a?[REDACTED-QUERY] x".
        if (c != '?') continue;
        out += "[REDACTED-QUERY]";
        while (at < line.size() && text::white_space_length(line, at) == 0) {
            char next = line[at];
            if (next == '"' || next == '\'' || next == '<' || next == '>' || next == ']') break;
            ++at;
        }
    }
    return out;
}

}  // namespace pyrrox::diagnostic_log_evidence
