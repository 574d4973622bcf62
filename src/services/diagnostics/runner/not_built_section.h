// The stand-in of a section without its builder: it says so with
// status limited, never a pass, so a report never claims what it did not check.
#pragma once

#include <string_view>

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_runner {

inline constexpr std::string_view kSectionNotBuiltCheck = "section-not-built";

// The section `key` / `title` with the one limited check "section-not-built",
// "<title> is not available in this build", details {"sectionKey": key}
// annotated as observability, high, build; timed on `clock` from its start.
diagnostic_model::DiagnosticSection not_built_section(std::string_view key, std::string_view title,
                                                      const Clock& clock);

}  // namespace pyrrox::diagnostic_runner
