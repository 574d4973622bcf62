// The section readers of the kernel document, one file per section. Each
// reads its part of the JSON through its own key tables and reports into the
// shared decoder.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "json_fields.h"

namespace pyrrox::kernel {

LogOptions decode_log(Decoder& decoder, const Json* value);
void decode_dns(Decoder& decoder, const Json* value, const DecodeContext& context, Config& config);
Inbound decode_inbound(Decoder& decoder, const Json& value, const std::string& path, const DecodeContext& context);
Outbound decode_outbound(Decoder& decoder, const Json& value, const std::string& path, const DecodeContext& context);
RouteOptions decode_route(Decoder& decoder, const Json* value, const DecodeContext& context);
ClashApiOptions decode_experimental(Decoder& decoder, const Json* value);

// A `domain_resolver` or `default_domain_resolver`: a server tag, or {server, strategy}. Gives the tag.
std::string decode_domain_resolver(Decoder& decoder, const Json* value, const std::string& path);

// A header map: name to a text or a list of texts.
std::vector<Header> decode_headers(const Fields& fields, std::string_view key);

// Rules: a route rule carries an action; its logical parts have the same conditions without one;
// a headless rule (rule sets) has neither the action nor the route-only conditions.
enum class RuleKind { route, route_sub, headless };
Rule decode_rule(Decoder& decoder, const Json& value, const std::string& path, RuleKind kind);

// The rules of a rule-set document ({version, rules}) given as text.
RuleSetContent decode_rule_set_document(Decoder& decoder, const std::string& text, const std::string& source,
                                        const DecodeContext& context);

extern const std::initializer_list<std::string_view> kStrategyWords;

}  // namespace pyrrox::kernel
