// Routing-rule strings: a word with its colon and a value ("full:", "domain:",
// "regexp:", "keyword:", "geosite:", "ext:", any letter case) or a bare value,
// which counts as a "domain:" string. And the control-plane direct domain list,
// which always holds the service API host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::routing_rules {

// The trimmed text; a text without a known word gets "domain:" in front. A
// word keeps its own letter case; white space alone gives the empty text.
std::string normalize_domain_rule(std::string_view rule);

// Trimmed, without empty entries, sorted by bytes, each text once.
std::vector<std::string> normalize_rule_values(std::vector<std::string> values);

// The host of the service endpoint (the build's, or the one a test set).
const std::string& service_api_host();

// The service API host and the given domains: trimmed, without empty entries,
// sorted, each once. No word is added.
std::vector<std::string> with_service_api_host_rules(const std::vector<std::string>& domains);

}  // namespace pyrrox::routing_rules
