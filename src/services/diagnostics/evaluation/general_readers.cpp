#include "services/diagnostics/evaluation/general_readers.h"

#include <algorithm>

#include "services/diagnostics/lookups/members.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

std::optional<std::uint64_t> positive_value(const json::Value& member) {
    if (member.is_string()) return text::parse_decimal_u64(text::trim(member.get_ref<const std::string&>()));
    return diagnostic_model::unsigned_integer_value(member);
}

}  // namespace

std::optional<std::uint64_t> first_positive_integer_field(const json::Value& value, diagnostic_model::Keys keys) {
    for (std::string_view key : keys) {
        const json::Value* member = diagnostic_lookups::find_member(value, key);
        if (member == nullptr) continue;
        if (auto n = positive_value(*member); n && *n > 0) return n;
    }
    return std::nullopt;
}

std::vector<std::string> collect_nonblank_string_set(std::vector<std::string> texts) {
    std::erase_if(texts, [](const std::string& t) { return text::trim(t).empty(); });
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

std::vector<std::string> collect_app_doh_lines(std::span<const std::string> lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        const std::string folded = text::ascii_lower(line);
        const bool doh = folded.find("dns-query") != std::string::npos || folded.find("doh//") != std::string::npos;
        if (doh && folded.find("app/dns") != std::string::npos) kept.push_back(line);
    }
    return kept;
}

}  // namespace pyrrox::diagnostic_evaluation
