// The performance capture: switched on by environment variables in the GUI and
// the elevated runtime host only. While on, it keeps timed events and a counter
// measurement window over the timed-operation counters; when the process ends
// it writes, once, a fragment (metadata, events, counter differences, integrity)
// and a resource sample (CPU, memory, handles, outstanding kernel children)
// into its output folder. It never changes what the process does: any failure
// just leaves the capture off or a file unwritten.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "foundation/perf/counters.h"
#include "vocabulary/result.h"
#include "platform/files.h"
#include "platform/process_metrics.h"

namespace pyrrox::perf {

using Path = platform::Path;
using WallInstant = std::chrono::system_clock::time_point;

// ---- Process roles -----------------------------------------------------------

enum class ProcessRole : std::uint8_t {
    Gui = 0,
    RuntimeHost = 1,
    NetworkRecovery = 2,
    RuntimeServiceCompat = 3,
    DiagnosticCli = 4,
};

// "gui", "runtime-host", "network-recovery", "runtime-service-compat", "diagnostic-cli".
std::string_view process_role_text(ProcessRole role);
// Gui, RuntimeHost, NetworkRecovery, RuntimeServiceCompat, DiagnosticCli.
std::string_view process_role_debug_name(ProcessRole role);
std::optional<ProcessRole> parse_process_role(std::string_view text);

// ---- Run configuration ---------------------------------------------------------

// Environment variables that configure a capture.
inline constexpr std::string_view kOutputDirVariable = "PYRROX_PERF_OUTPUT_DIR";
inline constexpr std::string_view kRunIdVariable = "PYRROX_PERF_RUN_ID";
inline constexpr std::string_view kSourceShaVariable = "PYRROX_PERF_SOURCE_SHA";
inline constexpr std::string_view kScenarioVariable = "PYRROX_PERF_SCENARIO";

struct PerformanceRunMetadata {
    std::string run_id;
    std::string version;
    std::string source_sha;
    std::string build_profile;
    std::string platform;
    std::string arch;
    std::string scenario;
    bool operator==(const PerformanceRunMetadata&) const = default;
    static const json::RecordSchema<PerformanceRunMetadata>& schema();
};

// The first rule the metadata breaks, with its text.
Result<void> validate_run_metadata(const PerformanceRunMetadata& metadata);

struct PerformanceRunConfig {
    PerformanceRunMetadata metadata;
    Path output_dir;
    ProcessRole role = ProcessRole::Gui;
};

// ---- Events and their timestamps ---------------------------------------------

enum class EventOutcome : std::uint8_t { Success = 0, Error = 1, Cancelled = 2, Stale = 3, Limited = 4, Skipped = 5 };
std::string_view event_outcome_text(EventOutcome outcome);

// One timed step of an operation, with its fields in the order they are written.
struct PerformanceEvent {
    std::uint16_t schema_version = 1;
    std::string event_id;
    std::string operation_id;
    ProcessRole process_role = ProcessRole::Gui;
    std::string category;
    std::string stage;
    std::string started_at;   // canonical timestamp
    std::string finished_at;  // canonical timestamp
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> intent_revision;
    std::optional<std::uint64_t> operation_epoch;
    EventOutcome outcome = EventOutcome::Success;
    json::Value metadata = json::Value::object();  // low-cardinality details, keys in byte order
    static const json::RecordSchema<PerformanceEvent>& schema();
};

// Canonical timestamps: UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ", exactly three fraction
// digits and the letter Z, counted in milliseconds since 1970-01-01T00:00:00.000Z.
// The latest instant the form holds: 9999-12-31T23:59:59.999Z.
inline constexpr std::int64_t kLatestCanonicalMs = 253'402'300'799'999;

std::string format_performance_timestamp(WallInstant at);  // truncated to the millisecond
std::string format_performance_timestamp_ms(std::int64_t unix_ms);
// Milliseconds of a canonical text, or "not canonical".
Result<std::int64_t> parse_canonical_performance_timestamp(std::string_view text);

struct TimestampRange {
    std::string started_at;
    std::string finished_at;
    std::uint64_t duration_ms = 0;
};
// The canonical start and finish of a step that began at `start` and took
// `elapsed`, cut at the latest canonical instant, so that finish - start always
// equals the duration.
TimestampRange timestamp_after_elapsed(WallInstant start, Elapsed elapsed);
// The same from a start in milliseconds since 1970: the wall-clock type ends in
// 2262, the canonical form only with year 9999.
TimestampRange timestamp_after_elapsed_ms(std::int64_t start_ms, Elapsed elapsed);

struct EventSpan {
    std::int64_t start_ms = 0;
    std::int64_t finish_ms = 0;
};
Result<EventSpan> validate_performance_event(const PerformanceEvent& event);

// ---- Outstanding kernel children ---------------------------------------------

// A count that is added to and subtracted from, never below 0.
class OutstandingCounter {
public:
    void add() noexcept { value_.fetch_add(1, std::memory_order_acq_rel); }
    void subtract() noexcept;
    std::uint64_t value() const noexcept { return value_.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> value_{0};
};

// The process-wide count of kernel child processes started and not yet
// stopped. It exists whether or not a capture is on: the kernel launcher adds
// one per started child, the kernel stop subtracts one for the child it stops.
OutstandingCounter& child_outstanding_counter();
void add_child_outstanding() noexcept;
void subtract_child_outstanding() noexcept;
std::uint64_t child_outstanding() noexcept;

// ---- Resource sample -----------------------------------------------------------

// Every number is written as a JSON float (0.0, 123.0).
struct PerformanceResourceSample {
    std::string sampled_at;  // canonical timestamp
    std::string role;        // "gui" or "runtimeHost"
    double cpu_percent = 0;
    double working_set_bytes = 0;
    double private_bytes = 0;
    double thread_count = 0;  // not measured
    double handle_count = 0;
    double child_outstanding = 0;
    double task_outstanding = 0;
    double timer_outstanding = 0;
    double listener_outstanding = 0;
    static const json::RecordSchema<PerformanceResourceSample>& schema();
};

// The time between the two CPU readings of a sample.
inline constexpr std::chrono::milliseconds kCpuSampleInterval{40};

// CPU use of the process between two readings, in percent of one processor:
// process delta / system delta x 100 x processors (1 when the system reports
// none); 0 when the system delta is 0 or the result is not above 0. Each
// difference counts as 0 when the later reading is smaller.
double cpu_percent(const platform::CpuTimes& process_before, const platform::CpuTimes& process_after,
                   const platform::CpuTimes& system_before, const platform::CpuTimes& system_after,
                   std::uint32_t processors);

// The role as the resource samples document writes it: "gui", "runtimeHost".
std::string_view resource_sample_role_text(ProcessRole role);

// ---- The capture -----------------------------------------------------------------

// The four variables as the process environment holds them (raw bytes; absent
// when unset).
struct CaptureEnvironment {
    std::optional<std::string> output_dir;
    std::optional<std::string> run_id;
    std::optional<std::string> source_sha;
    std::optional<std::string> scenario;

    static CaptureEnvironment from_process();
};

// What a capture reads besides its environment. Empty members mean the
// process-wide table and counter, the system wall clock and the monotonic clock.
struct CaptureDependencies {
    PerformanceCounterTable* table = nullptr;
    OutstandingCounter* children = nullptr;
    std::function<WallInstant()> wall_clock;
    std::function<MonotonicInstant()> monotonic_clock;
};

inline constexpr std::size_t kEventBufferLimit = 4096;

// Failure texts of writing the files.
inline constexpr std::string_view kWindowUnavailable = "performance capture counter window is unavailable";
inline constexpr std::string_view kInvalidStartTimestamp = "performance capture produced an invalid start timestamp";
inline constexpr std::string_view kInvalidFinishTimestamp = "performance capture produced an invalid finish timestamp";
inline constexpr std::string_view kUnsupportedRole =
    "performance artifact fragments are only supported for gui and runtime-host";

class PerformanceCapture {
public:
    PerformanceCapture(const PerformanceCapture&) = delete;
    PerformanceCapture& operator=(const PerformanceCapture&) = delete;

    const PerformanceRunConfig& config() const { return config_; }
    WallInstant wall_started() const { return wall_start_; }

    // Keeps or drops the event; never waits and never fails. Nothing is counted
    // once the events are frozen.
    void record_event(PerformanceEvent event);

    // Builds the fragment once (freezing the events and ending the counter
    // window) and writes it; later calls write the same document again.
    Result<Path> write_fragment();

    // Measures (with one kCpuSampleInterval sleep) and writes the resource
    // samples document.
    Result<PerformanceResourceSample> take_resource_sample();
    Result<Path> write_resource_samples();

    // Writes both files, at most once per capture; the first caller wins and
    // failures are confined to the file they concern.
    void flush();

private:
    friend Result<std::unique_ptr<PerformanceCapture>> start_performance_capture(ProcessRole role,
                                                                                 const CaptureEnvironment& environment,
                                                                                 CaptureDependencies dependencies);
    PerformanceCapture(PerformanceRunConfig config, CaptureDependencies dependencies, WallInstant wall_start,
                       MonotonicInstant monotonic_start, CounterWindow window);

    Result<std::string> build_fragment();
    void count_dropped() noexcept;
    Result<Path> artifact_path(std::string_view suffix) const;

    const PerformanceRunConfig config_;
    CaptureDependencies deps_;
    const WallInstant wall_start_;
    const std::int64_t wall_start_ms_;
    const MonotonicInstant monotonic_start_;

    std::mutex buffer_mutex_;
    std::vector<PerformanceEvent> events_;
    std::atomic<std::uint64_t> in_flight_{0};
    std::atomic<std::uint64_t> dropped_events_{0};
    std::atomic<bool> open_{true};
    std::atomic<bool> dropped_events_overflow_{false};

    std::mutex fragment_mutex_;
    std::optional<CounterWindow> window_;       // taken out once, when the fragment is built
    std::optional<std::string> fragment_text_;  // the built document

    std::atomic<bool> flushed_{false};
};

// Decides the capture for a role from the given environment: a capture, no
// capture (PYRROX_PERF_RUN_ID unset), or the failure that keeps it off. Creates
// the output folder and opens the counter window of the table.
Result<std::unique_ptr<PerformanceCapture>> start_performance_capture(ProcessRole role,
                                                                      const CaptureEnvironment& environment,
                                                                      CaptureDependencies dependencies = {});

// The process-wide capture. The first call decides it from the process
// environment, once for the life of the process; a failure leaves it off
// without a word. The GUI calls it with Gui right after the crash-report hook
// is installed, the runtime host with RuntimeHost as the first action of its
// mode. Gives the capture, or null when it is off.
PerformanceCapture* init_performance_capture(ProcessRole role);
// The process-wide capture if it was decided on, else null.
PerformanceCapture* performance_capture();

// Records into the process-wide capture; does nothing when it is off.
void record_performance_event(PerformanceEvent event);
// Writes the process-wide capture's files, once; does nothing when it is off.
void flush_performance_capture();

}  // namespace pyrrox::perf

namespace pyrrox::json {

template <>
struct EnumInfo<perf::ProcessRole> {
    static constexpr std::array<std::string_view, 5> names{"gui", "runtime-host", "network-recovery",
                                                           "runtime-service-compat", "diagnostic-cli"};
};
template <>
struct EnumInfo<perf::EventOutcome> {
    static constexpr std::array<std::string_view, 6> names{"success", "error",   "cancelled",
                                                           "stale",   "limited", "skipped"};
};

}  // namespace pyrrox::json
