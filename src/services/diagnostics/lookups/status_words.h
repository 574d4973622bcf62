// The status words other components write into their own results (a media
// test's "status", the throughput comparison's), read as report statuses.
#pragma once

#include <string_view>

#include "services/diagnostics/model/status.h"

namespace pyrrox::diagnostic_lookups {

using diagnostic_model::DiagnosticStatus;

// Unicode white space trimmed at both ends, ASCII letters lower-cased, then:
// ok/pass/passed/success Pass, warn/warning Warn, fail/failed/error Fail,
// skip/skipped Skipped; every other word, the empty one included, Limited.
DiagnosticStatus map_check_result_status(std::string_view word);

}  // namespace pyrrox::diagnostic_lookups
