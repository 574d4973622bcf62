#include "services/kernel/routing_rules/rule_strings.h"

#include <algorithm>
#include <array>

#include "foundation/service_endpoint.h"
#include "vocabulary/text.h"

namespace pyrrox::routing_rules {

std::string normalize_domain_rule(std::string_view rule) {
    std::string_view trimmed = text::trim(rule);
    if (trimmed.empty()) return {};
    static constexpr std::array<std::string_view, 6> kWords{"geosite:", "ext:",    "full:",
                                                            "domain:",  "regexp:", "keyword:"};
    std::string lower = text::ascii_lower(trimmed.substr(0, 8));
    for (std::string_view word : kWords) {
        if (text::starts_with(lower, word)) return std::string(trimmed);
    }
    return "domain:" + std::string(trimmed);
}

std::vector<std::string> normalize_rule_values(std::vector<std::string> values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (auto& value : values) {
        std::string_view trimmed = text::trim(value);
        if (!trimmed.empty()) out.emplace_back(trimmed);
    }
    std::stable_sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

const std::string& service_api_host() { return service_endpoint().host; }

std::vector<std::string> with_service_api_host_rules(const std::vector<std::string>& domains) {
    std::vector<std::string> all;
    all.reserve(domains.size() + 1);
    all.push_back(service_api_host());
    all.insert(all.end(), domains.begin(), domains.end());
    return normalize_rule_values(std::move(all));
}

}  // namespace pyrrox::routing_rules
