// The readers of HTTP response bodies: the remote routing-rules document
// (read, normalised and stored), the IPv6 echo services' answers, and the
// kernel's connections document as the hot application reads it.
#include <string>

#include "commands/program_routing/program_connections.h"
#include "foundation/ip_address.h"
#include "foundation/program_path.h"
#include "foundation/timestamp.h"
#include "fuzz_check.h"
#include "services/network/ipv6_egress/public_probe.h"
#include "services/program_routing/rules/connections.h"
#include "services/kernel/routing_rules/routing_rule_bundle.h"
#include "services/kernel/routing_rules/rules_store.h"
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

// The candidates are a part of the listed ids, in the same order; an identity
// is only built for a candidate and copies an id the clean-up would accept.
void check_connections(std::string_view body) {
    auto document = json::parse(body);
    if (!document) return;
    auto taken = program_routing::take_connection_ids(*document);
    auto old = program_routing::collect_old_flow_candidates(*document);
    if (taken && old) {
        std::size_t at = 0;
        for (const auto& id : *old) {
            while (at < taken->size() && (*taken)[at] != id) ++at;
            fuzz::require(at < taken->size(), "every old-flow id is a listed id, in document order");
            ++at;
        }
    }
    if (!document->is_object() || !document->contains("connections") || !(*document)["connections"].is_array()) {
        fuzz::require(!taken && !old, "a document without a connections list gives no ids");
        return;
    }
    for (const auto& entry : (*document)["connections"]) {
        auto identity = program_routing::build_flow_identity(entry);
        if (!identity) continue;
        fuzz::require(program_routing::is_rebuild_candidate(entry), "an identity is built for candidates only");
        fuzz::require(program_routing::is_connection_id(identity->id), "an identity's id is one the clean-up takes");
        fuzz::require(program_routing::normalize_connection_process_path(identity->process_path) ==
                          identity->process_path,
                      "an identity's program path is in its normal form");
    }
}

// The live-connections list: bounded in entries, chains and characters, free
// of control characters, newest first, and written as JSON.
void check_program_connections(std::string_view body) {
    auto raw = commands::program_routing::read_raw_connections(body);
    if (!raw) return;
    const auto listed = commands::program_routing::list_program_connections(*raw);
    fuzz::require(listed.size() <= 200 && listed.size() <= raw->size(), "at most 200 entries, none made up");
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto& c = listed[i];
        fuzz::require(!c.id.empty() && c.id.size() <= 400, "an id is 1 to 100 characters");
        fuzz::require(c.chains.size() <= 16, "at most 16 chain names");
        for (const std::string* text : {&c.id, &c.network, &c.inbound, &c.destination, &c.destination_port, &c.rule,
                                        &c.started_at}) {
            fuzz::require(!has_control_character(*text), "no control character is kept");
        }
        auto instant = timestamp::parse_rfc3339(c.started_at);
        const std::int64_t key = instant ? timestamp::milliseconds_between(timestamp::Instant{}, *instant) : 0;
        fuzz::require(i == 0 || key <= previous, "newest first");
        previous = key;
    }
    commands::program_routing::ProgramConnectionsSnapshot snapshot;
    snapshot.connections = listed;
    fuzz::require(static_cast<bool>(json::parse(snapshot.serialize())), "the answer is JSON");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [choice, body] = fuzz::select(data, size, 5);
    if (choice == 0) check_routing_rules(body);
    if (choice == 1) check_echo_answer("https://echo.test/?format=json", body);
    if (choice == 2) check_echo_answer("https://echo.test/", body);
    if (choice == 3) check_connections(body);
    if (choice == 4) check_program_connections(body);
    return 0;
}
