// The last look at a finished report before anything of it is written: both
// its full text form and its compact JSON form are scanned for share links and
// UUID-like values that redaction should have removed. Pure but for the clock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/recording/redaction/free_text_redaction.h"

namespace pyrrox::diagnostic_report {

// What `text` still holds, each once and sorted: every scheme of "vless://",
// "vmess://", "trojan://", "ss://", "ssr://", "hysteria://", "hysteria2://",
// "tuic://" found in any ASCII letter case, its "://" also percent-encoded
// once or twice (as the lower-case marker; "ss://" also inside "vless://"),
// and "uuid-like-value" for a run of hexadecimal digits and hyphens exactly
// 36 bytes long holding four hyphens.
std::vector<std::string> find_sensitive_text_markers(std::string_view text);

// The section "report-self-check" ("Report Self Check") with the one check
// "redaction-self-check": fail when either form of `report` holds a finding,
// else pass; details `findings` (of both forms), `jsonLength` and `textLength`
// (bytes). The findings also name what of the run's node `identity` a form
// still holds (`find_node_identities` in the run's mode: "node-uuid", and in
// the default mode "node-server-host" and "node-address"). Its duration runs
// on `clock` from the start of the call. The runner writes no report whose
// check fails; else it puts it first and rolls the summary up again.
diagnostic_model::DiagnosticSection finalize_diagnostic_report(const diagnostic_model::DiagnosticReport& report,
                                                               const Clock& clock = system_clock(),
                                                               const diagnostic_redaction::NodeIdentity& identity = {},
                                                               bool debug = false);

}  // namespace pyrrox::diagnostic_report
