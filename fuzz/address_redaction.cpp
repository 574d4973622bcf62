// The readers and redactions of what a report or a session copy says about
// addresses, over any bytes. The first byte picks one:
//   0 the free-text address redaction (a message, as every writer redacts it);
//   1 the session file reader, then each event's key, message and details as
//     the report files show them;
//   2 the recorded details' redaction (JSON, with the identity it names);
//   3 what a connection's kernel configuration takes from a node.
// For every redaction: the report's self check (which reads addresses on
// terms of its own, apart from the rule) finds no address in its output
// outside the keep list, nor any named one in any spelling, and a second
// pass changes nothing.
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "fuzz_check.h"
#include "services/program_routing/kernel_config/outbounds.h"
#include "services/recording/manual_diagnostics/event_log.h"
#include "services/recording/manual_diagnostics/session_identity.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "services/recording/redaction/address_check.h"
#include "services/recording/redaction/address_rule.h"
#include "services/recording/redaction/free_text_redaction.h"

using namespace pyrrox;
namespace redaction = diagnostic_redaction;

namespace {

// A machine and a node as a session may have learned them.
redaction::NodeIdentity learned() {
    redaction::NodeIdentity identity;
    identity.addresses = {"2001:db8:5::7"};
    identity.hosts = {"edge.example.net"};
    identity.uuids = {"b831381d-6324-4d53-ad4f-8cda48b30811"};
    identity.add_local_address("192.168.1.23");
    identity.add_local_address("fe80::77:1");
    return identity;
}

bool clean(std::string_view text, const std::vector<ip::Address>& named) {
    const redaction::AddressesLeft left = redaction::find_addresses_left(text, named);
    return left.named.empty() && !left.other;
}

void require_clean(std::string_view text, const redaction::NodeIdentity& identity, const char* what) {
    fuzz::require(clean(text, identity.named_addresses()), what);
}

void require_clean_strings(const json::Value& value, const redaction::NodeIdentity& identity, const char* what) {
    if (value.is_string()) {
        fuzz::require(clean(value.get_ref<const std::string&>(), identity.named_addresses()), what);
    } else if (value.is_array() || value.is_object()) {
        for (const auto& member : value) require_clean_strings(member, identity, what);
    }
}

void free_text(std::string_view text) {
    const redaction::NodeIdentity identity = learned();
    const std::string once = manual_diagnostics::redact_report_text(std::string(text), identity);
    require_clean(once, identity, "a redacted message holds no address that goes");
    fuzz::require(manual_diagnostics::redact_report_text(once, identity) == once,
                  "a second pass over a message changes nothing");
    const std::string plain = redaction::redact_addresses(text);
    fuzz::require(clean(plain, {}), "the address rule leaves no address that goes");
    fuzz::require(redaction::redact_addresses(plain) == plain, "a second pass of the address rule changes nothing");
}

void session_file(std::string_view text) {
    auto session = manual_diagnostics::parse_session_file(text);
    if (!session) return;
    auto again = manual_diagnostics::parse_session_file(manual_diagnostics::session_file_text(*session));
    fuzz::require(static_cast<bool>(again), "a written session reads back");
    fuzz::require(again->events.size() == session->events.size(), "a written session keeps its events");
    const redaction::NodeIdentity identity = manual_diagnostics::session_node_identity(*session);
    const auto same = [](const json::Value& details) { return details; };
    for (const auto& event : session->events) {
        for (const std::string* part : {&event.key, &event.message}) {
            const std::string once = manual_diagnostics::redact_report_text(*part, identity);
            fuzz::require(clean(once, identity.named_addresses()), "a reported event text holds no address that goes");
            fuzz::require(manual_diagnostics::redact_report_text(once, identity) == once,
                          "a second pass over a reported event text changes nothing");
        }
        const json::Value details = manual_diagnostics::report_details(event.details, same, identity);
        require_clean_strings(details, identity, "reported details hold no address that goes");
        fuzz::require(manual_diagnostics::report_details(details, same, identity) == details,
                      "a second pass over reported details changes nothing");
    }
}

void recorded_details(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return;
    json::Value details = std::move(parsed).value();
    redaction::NodeIdentity identity = manual_diagnostics::store::identity_in_details(details);
    identity.add(learned());
    manual_diagnostics::store::redact_recorded_details(details, identity);
    require_clean_strings(details, identity, "recorded details hold no address that goes");
    json::Value twice = details;
    manual_diagnostics::store::redact_recorded_details(twice, identity);
    fuzz::require(twice == details, "a second pass over recorded details changes nothing");
}

void node_configuration(std::string_view text) {
    // Up to the first NUL the share link, the rest the server host.
    const std::size_t split = text.find('\0');
    runtime_state::ProxyNode node;
    node.id = "n";
    node.url = std::string(text.substr(0, split));
    if (split != std::string_view::npos) node.server_host = std::string(text.substr(split + 1));
    const std::string content = kernel_config::node_configuration_content(node);
    fuzz::require(content == kernel_config::node_configuration_content(node), "one node gives one content");
    if (!content.starts_with("unreadable node: ")) {
        fuzz::require(static_cast<bool>(json::parse(content)), "the content is JSON");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = fuzz::select(data, size, 4);
    switch (choice) {
        case 0: free_text(text); break;
        case 1: session_file(text); break;
        case 2: recorded_details(text); break;
        default: node_configuration(text); break;
    }
    return 0;
}
