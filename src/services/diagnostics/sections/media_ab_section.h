// The media A/B section ("media-ab-test", place 17): the recorded result of
// the bounded entry-path A/B probe graded as one check
// "youtube-entry-ab-test". Measures nothing itself: the status follows the
// probe's status word (warn for the exact "ok" with a slower entry), the
// message its reason word alone. Nothing fails the section.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kMediaAbSectionKey = "media-ab-test";
inline constexpr const char* kMediaAbSectionTitle = "Media Endpoint A/B Test";

diagnostic_model::DiagnosticSection build_media_ab_section(const diagnostic_model::RunnerInput& input,
                                                           const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
