// The rule-source server's request head: read to a request or a refusal, and
// every header value it keeps comes trimmed from the head.
#include <variant>

#include "fuzz_check.h"
#include "services/program_routing/source/request_head.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    auto head = program_rule_source::parse_rule_source_head(text);
    if (auto* request = std::get_if<program_rule_source::RuleSourceRequestHead>(&head)) {
        fuzz::require(request->target.size() <= text.size(), "the target comes from the head");
        for (const auto* value : {&request->if_none_match, &request->authorization}) {
            if (!*value || (*value)->empty()) continue;
            fuzz::require((*value)->front() != ' ' && (*value)->back() != ' ', "header values are trimmed");
        }
    }
    return 0;
}
