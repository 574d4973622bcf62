// The last look at a finished report before anything of it is written: both
// its full text form and its compact JSON form are scanned for share links and
// UUID-like values that redaction should have removed. Pure but for the clock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_report {

// What `text` still holds, each once and sorted: every scheme of "vless://",
// "vmess://", "trojan://", "ss://", "ssr://", "hysteria://", "hysteria2://",
// "tuic://" found in any ASCII letter case (as the lower-case marker; "ss://"
// also inside "vless://"), and "uuid-like-value" for a run of hexadecimal
// digits and hyphens exactly 36 bytes long holding four hyphens.
std::vector<std::string> find_sensitive_text_markers(std::string_view text);

// The section "report-self-check" ("Report Self Check") with the one check
// "redaction-self-check": fail when either form of `report` holds a finding,
// else pass; details `findings` (of both forms), `jsonLength` and `textLength`
// (bytes). Its duration runs on `clock` from the start of the call. The
// runner puts it first and rolls the summary up again.
diagnostic_model::DiagnosticSection finalize_diagnostic_report(const diagnostic_model::DiagnosticReport& report,
                                                               const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_report
