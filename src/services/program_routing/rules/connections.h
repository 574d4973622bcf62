// The kernel's live connections as its control API lists them (GET
// /connections), read from the parsed document: which of them a change of the
// program rules or of the kernel's mode can concern, the identity that names
// one connection across snapshots, the program that opened it, and the ids a
// clean-up closes. The document comes from outside the client: every member
// is checked for its type, and nothing here throws, reads a file or waits.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/program_routing/rules/journal.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

// The most connections one old-flow capture takes; a longer list is refused whole.
inline constexpr std::size_t kMaxOldFlowCandidates = 4096;

// A connection id the client acts on: 32 hex digits, the hyphenated 8-4-4-4-12
// form, that form in braces, or that form after "urn:uuid:" written in lower
// case; digits of either case.
bool is_connection_id(std::string_view text);

// Whether the connection came in through the TUN inbound "tun-in", is not the
// service API's, LAN or DNS traffic, and was not routed by a domain, address
// range or DNS-hijack rule.
bool is_rebuild_candidate(const json::Value& entry);

// The identity of a candidate connection (its id, program, start and network
// copied as the kernel wrote them); nothing when any of them is missing or
// malformed.
std::optional<FlowIdentity> build_flow_identity(const json::Value& entry);

// The executable path of the program the kernel reports for a connection, in
// the canonical form; a path followed by " (<process id>)" gives the path.
std::optional<std::string> normalize_connection_process_path(std::string_view text);

// The ids of the candidate connections, in document order (repeats kept);
// "program_rules_connections_limited" when the document is not an object with
// an array `connections` of at most 4096 entries.
Result<std::vector<std::string>> collect_old_flow_candidates(json::Value document);

// The ids of every listed connection, in document order;
// "program_rules_connections_limited" for the whole list when `connections` is
// not an array or any entry is not an object with an id of the forms above.
Result<std::vector<std::string>> take_connection_ids(const json::Value& document);

}  // namespace pyrrox::program_routing
