// The readers of HTTP response bodies: the remote routing-rules document
// (read, normalised and stored) and the IPv6 echo services' answers.
#include <string>

#include "foundation/ip_address.h"
#include "fuzz_check.h"
#include "services/ipv6_egress/public_probe.h"
#include "services/routing_rules/routing_rule_bundle.h"
#include "services/routing_rules/rules_store.h"
#include "vocabulary/text.h"

using namespace pyrrox;

namespace {

// A fetched document is normalised and stored; the stored file is read again
// at the next start and normalised once more, which must change nothing.
void check_routing_rules(std::string_view body) {
    fuzz::check_record_forms<routing_rules::RoutingRuleBundle>(body);
    auto bundle = routing_rules::RoutingRuleBundle::deserialize(body);
    if (!bundle) return;
    auto normal = routing_rules::normalize_routing_rule_bundle(std::move(bundle).value());
    auto stored = routing_rules::RoutingRuleBundle::deserialize(routing_rules::routing_rules_text(normal.bundle));
    fuzz::require(static_cast<bool>(stored), "a stored routing-rules document reads back");
    fuzz::require(*stored == normal.bundle, "a stored routing-rules document reads back the same");
    auto again = routing_rules::normalize_routing_rule_bundle(std::move(stored).value());
    fuzz::require(again.bundle == normal.bundle, "normalising a normalised document changes nothing");
    fuzz::require(again.drops.empty(), "a normalised document loses nothing when normalised again");
}

void check_echo_answer(const std::string& url, std::string_view body) {
    const std::string text(body);
    auto address = ipv6_egress::echo_body_address(url, text);
    if (!address) return;
    fuzz::require(ip::parse_ipv6(*address).has_value(), "the answer is an IPv6 address");
    if (url.find("format=json") == std::string::npos) {
        fuzz::require(*address == text::trim(text), "a text answer is the whole trimmed body, as it was sent");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [choice, body] = fuzz::select(data, size, 3);
    if (choice == 0) check_routing_rules(body);
    if (choice == 1) check_echo_answer("https://echo.test/?format=json", body);
    if (choice == 2) check_echo_answer("https://echo.test/", body);
    return 0;
}
