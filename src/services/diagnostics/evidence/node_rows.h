// The node list as a report may show it. The default form (10 keys) tells
// only whether the identifying fields are there: `idPresent`, `name`,
// `serverHostPresent`, `allowInsecure`, `ipStrategy`, `valid`,
// `invalidReason`, `hasUrl` (a link with more than white space),
// `hasUserAgent`, `delay`. The debug form (12 keys) keeps them through the
// redaction: `id` and `name` with their UUIDs replaced, `idPresent`,
// `serverHost`, `invalidReason` and `userAgent` through the value redaction
// in debug mode, `allowInsecure`, `ipStrategy`, `valid`, `url` only ever
// "[REDACTED-PROXY-URL]" or null, `allows` normalised under "allows", `delay`.
// Keys are read exactly; every other key of an entry is dropped.
#pragma once

#include "foundation/json/value.h"
#include "services/diagnostics/evidence/row_normalizers.h"

namespace pyrrox::diagnostic_evidence {

// One object per element, in order, whatever the element's kind; the input is
// left as it was.
json::Value normalize_node_rows(Elements elements, bool debug);

}  // namespace pyrrox::diagnostic_evidence
