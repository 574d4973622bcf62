// Free text a caller or the service chose (an event's message and key, a
// node's name) cleaned before it is recorded or reported, and the identities
// of a node (its UUID, server host and address) taken out of any text that
// holds them. Pure functions: they never fail and never change their input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/ip_address.h"
#include "foundation/json/value.h"

namespace pyrrox::diagnostic_redaction {

// Every maximal run of exactly 32 hexadecimal digits (a UUID written without
// its dashes, in any letter case) becomes "[REDACTED-UUID]".
std::string redact_bare_uuids(std::string_view text);

// Every bracketed IP literal ("[::1]", "[2001:db8::1]", "[127.0.2.8]", a zone
// of interface-name characters after a "%" too), with the ":<port>" that may
// follow it, becomes "[REDACTED-IP]". The "]" is looked for within 64 bytes.
std::string redact_bracketed_addresses(std::string_view text);

// Every word that is an IP address (bare or bracketed) or a domain name (two
// or more labels, the last of letters), with a ":<port>" after it, becomes
// "[REDACTED-IP]" or "[REDACTED-DOMAIN]". For texts that only name
// something, such as a node's name, where a host has no business.
std::string redact_host_tokens(std::string_view text);

// Every address the address rule takes (`redact_addresses` of
// address_rule.h: every spelling, whatever stands around it, but the keep
// list) becomes "[REDACTED-IP]" ("forged - 127.0.2.8:443" stays, "via
// 2001:db8::1" loses it); the words around it stay.
std::string redact_address_tokens(std::string_view text);

// A message or a key as a report may show it: `redact_diagnostic_value` under
// the key "message" (share links anywhere, credentials, secret assignments,
// UUID tokens; in the default mode the address rule), then every UUID in
// any form, dashed (whatever touches it) or not, and in the default mode
// the address rule again (`redact_address_tokens`).
std::string redact_free_text(std::string_view text, bool debug);

// What identifies one node in any text. UUIDs are kept in their dashed
// lower-case form; hosts and addresses as the record gives them, brackets
// taken off.
// Beside the node, the machine's own addresses a run or a session observed:
// its local IPv4 and IPv6 address and its gateways, which a report shows no
// more than the node's address (a global IPv6 address names the user's line).
struct NodeIdentity {
    std::vector<std::string> uuids;
    std::vector<std::string> hosts;      // server host names
    std::vector<std::string> addresses;  // IP literals
    std::vector<std::string> local_addresses;  // the machine's own, lower-cased

    bool empty() const { return uuids.empty() && hosts.empty() && addresses.empty() && local_addresses.empty(); }
    // The node's and the machine's addresses as the address rule names them.
    std::vector<ip::Address> named_addresses() const;
    // Adds `other`'s texts not held yet.
    void add(const NodeIdentity& other);
    // A host or address by its kind, once; empty or white-space texts are none.
    void add_host_or_address(std::string_view text);
    // The `domain` and `pinnedEndpointIp` texts of a node-connect state (an
    // object; anything else adds nothing).
    void add_connect_state(const json::Value& state);
    // One of the machine's own addresses; an empty text, one that is no IP
    // literal and one the address rule keeps (`is_kept_address`: loopback,
    // unspecified, the client's own TUN and its DNS server) are none.
    void add_local_address(std::string_view text);
    // An address of one of the machine's adapters or its gateway: only an
    // empty text, one that is no IP literal, loopback and the unspecified
    // addresses are none. Another program's adapter may stand inside the
    // keep list (a virtual switch at 172.19.0.1); the machine's goes even there.
    void add_adapter_address(std::string_view text);
    // The machine's own addresses wherever `value` holds them (adapters'
    // and gateways' by `add_adapter_address`, DNS servers' by
    // `add_local_address`): the
    // `localIpv4`, `nextHop`, `localIpv6` and `ipv6NextHop` of every base
    // network record (an object with a text `localIpv4` and a `capturedAt`),
    // the `localIpv4` of every local network row marked `isActivePhysical`,
    // and the addresses, gateways and DNS servers of every network signature text
    // ("ipv4|<index>|<alias>|<address>|<gateway>|<dns>|ipv6|<index>|<alias>|<address>|<gateway>|<prefix>").
    void add_local_network(const json::Value& value);
};

// A node record as the catalogue holds it (`url`, `serverHost`): the UUID
// and host of its share link, and its server host. Anything else is none.
NodeIdentity node_identity_of(const json::Value& node);

// Each of the identity's texts in `text`, in any ASCII letter case: a UUID
// (dashed, or its 32 digits) becomes "[REDACTED-UUID]" in both modes; in the
// default mode a host "[REDACTED-DOMAIN]", and by the address rule every
// address but those of the keep list, the node's and the machine's own
// always, "[REDACTED-IP]".
std::string redact_node_identities(std::string_view text, const NodeIdentity& identity, bool debug);

// The same over every string of `value`, in place (keys stay); in the
// default mode the address rule runs also when the identity is empty.
void redact_node_identities_in(json::Value& value, const NodeIdentity& identity, bool debug);

// What of the identity `text` still holds: "node-uuid" (any form), and in the
// default mode "node-server-host", and the addresses the report's own check
// (address_check.h, written apart from the rule) finds: "node-address" or
// "local-address" (one of the machine's own) for each named one in any of
// its spellings, "ip-address" for any other outside the keep list; each
// once, sorted.
std::vector<std::string> find_node_identities(std::string_view text, const NodeIdentity& identity, bool debug);

// A node's name: `redact_free_text`, the identity's texts, and in the default
// mode every host word (`redact_host_tokens`).
std::string redact_node_name(std::string_view name, bool debug, const NodeIdentity& identity = {});

}  // namespace pyrrox::diagnostic_redaction
