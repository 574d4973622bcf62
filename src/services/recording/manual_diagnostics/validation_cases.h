// Validation test cases: a window of a recording in which the user exercises
// one target and states the outbound its traffic should take. A case lives
// only in the session's events: its begin ("validation.case.begin") and end
// ("validation.case.end"), and between them the passive samples
// ("validation.connections", passive_connections.h). The open case, the case
// count and a case's samples are derived from the events each time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/uuid_v4.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr std::string_view kCaseBeginKey = "validation.case.begin";
inline constexpr std::string_view kCaseEndKey = "validation.case.end";
inline constexpr std::string_view kCaseSampleKey = "validation.connections";
inline constexpr std::size_t kMaxValidationCases = 64;
inline constexpr std::size_t kValidationSampleCap = 128;

// The begin event of the open case: the newest of the two case keys (other
// keys skipped, keys compared whole) when it is a begin; none otherwise.
const ManualDiagnosticEvent* find_active_validation_case(const std::vector<ManualDiagnosticEvent>& events);

// The number of begin events.
std::size_t count_validation_cases(const std::vector<ManualDiagnosticEvent>& events);

// The samples of the case whose begin details are `case_details`: the sample
// events whose `caseId` equals the case's as JSON values (absent as null), in
// session order.
std::vector<const ManualDiagnosticEvent*> validation_case_samples(const std::vector<ManualDiagnosticEvent>& events,
                                                                  const json::Value& case_details);

// What a case event takes beside the page's details: the identity (the
// validation evidence as the preparation left it) and the kernel
// configuration's digest (none when it could not be hashed).
struct CaseEventInput {
    json::Value details;
    bool begin = false;
    json::Value identity;
    std::optional<std::string> config_sha256;
};

// One begin or end checked against the session on disk, in this order:
// "Start manual diagnostics first", "Stale diagnostic run; refresh diagnostic
// state", then for a begin "A test case is already active", "Runtime is not
// ready or its config is unavailable; wait for the selected mode to connect",
// "Test case limit reached; finish this report and start another",
// "Unsupported test target label", "Unsupported expected outbound", and for
// an end "No active test case", "Stale test case; refresh diagnostic state".
// A passed check appends the case event, writes the session with the mirror
// forced and puts it into `cache`; the state of the written session is the
// answer. The read and write failures as they are; a failure writes nothing
// and leaves `cache` as it was. The caller holds the session locks.
Result<ManualDiagnosticsState> record_validation_case_event(const CaseEventInput& input,
                                                            std::optional<ManualDiagnosticSession>& cache,
                                                            const Clock& clock = system_clock(),
                                                            const uuid::RandomSource& random = uuid::system_random_source());

// The same under the recorder ("manual recorder unavailable" when poisoned),
// the transaction mutex and the lock file (their failures as they are), with
// this process's cached session.
Result<ManualDiagnosticsState> record_validation_case(const CaseEventInput& input, const Clock& clock = system_clock(),
                                                      Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::manual_diagnostics::store
