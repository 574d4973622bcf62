// What of a run may reach its report: the redaction mode the run asked for,
// the policy text that names it, and the redacted copy of the built sections.
// Everything goes through the one value redaction and the one normaliser.
#pragma once

#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/recording/redaction/free_text_redaction.h"

namespace pyrrox::diagnostic_runner {

// The default text names the addresses the address rule takes, and those it
// keeps, in the words of a reader of the report.
inline constexpr std::string_view kDefaultRedactionPolicy =
    "default: tokens, credentials, device identifiers, node ids and server hosts, UUIDs, proxy URLs and IP addresses "
    "are redacted (the node's, this computer's and its network's; the client's own loopback, TUN and route "
    "addresses are kept); node names are kept, without any host, link or UUID in them";
inline constexpr std::string_view kDebugRedactionPolicy =
    "debug: node ids, server hosts, IPs and route evidence may be retained; tokens, credentials, device "
    "identifiers, UUIDs and proxy URLs remain redacted";

// Debug only for an object whose `redaction` is a text of exactly five bytes
// equal to "debug" ignoring ASCII case (`diagnostic_model::is_debug_redaction`,
// which the sections ask too); anything else is the default mode.
using diagnostic_model::is_debug_redaction;

std::string_view redaction_policy(bool debug);

// The node a run observed: the active node of each runtime snapshot of the
// input (its share link's UUID and host, its server host) and the address and
// domain each snapshot's node-connect state pinned; and the machine's own
// addresses and gateways the input's network records name.
diagnostic_redaction::NodeIdentity run_node_identity(const diagnostic_model::RunnerInput& input);

// The same of a runner input document as it was handed in (any JSON value,
// the fallback report's): the active node of its `beforeRuntime`,
// `afterRuntime` and `finalRuntime`, their node-connect states, and the
// machine's own addresses wherever the document names them.
diagnostic_redaction::NodeIdentity document_node_identity(const json::Value& document);

// The sections in the same order, consumed: key, title, status and duration
// as they are (the status not rolled up again); each item's name through the
// value redaction under "name", its message through the free-text redaction,
// its details through the normaliser under "details", then the node's
// identities out of all three; its status as it is.
std::vector<diagnostic_model::DiagnosticSection> redacted_sections(
    std::vector<diagnostic_model::DiagnosticSection> sections, bool debug,
    const diagnostic_redaction::NodeIdentity& identity = {});

}  // namespace pyrrox::diagnostic_runner
