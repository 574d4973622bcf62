// The report section "media-stream-diagnostics": from the kernel logs captured
// during the run, was the video site's media traffic visible in the bounded
// log window, did it go through the selected proxy, and did carrier churn,
// TCP socket pressure or media error patterns coincide with it. One check,
// "youtube-media-stream-capture", whose details carry every count and flag
// the verdict reads. A log window, not a packet capture. Pure, never fails.
#pragma once

#include "foundation/clock.h"
#include "foundation/local_zone.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_verdicts {

inline constexpr const char* kMediaStreamSectionKey = "media-stream-diagnostics";
inline constexpr const char* kMediaStreamSectionTitle = "Media Stream Diagnostics";
inline constexpr const char* kMediaStreamCheckName = "youtube-media-stream-capture";

// The start read first on `clock`; `zone` orders local timestamp texts.
diagnostic_model::DiagnosticSection build_media_stream_section(const diagnostic_model::RunnerInput& input,
                                                               const Clock& clock = system_clock(),
                                                               const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_verdicts
