#include "foundation/perf/capture.h"

#include <array>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <thread>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/build_info.h"
#include "foundation/json/writer.h"
#include "vocabulary/text.h"
#include "foundation/timestamp.h"
#include "vocabulary/utf16.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace pyrrox::perf {
namespace {

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// ---- Quoted, escaped form of texts in failure messages ---------------------
//
// A value is shown in double quotes with quote, backslash and control
// characters escaped and each byte that is not part of valid UTF-8 as \xHH, so
// that a bad environment value or an odd path reads unambiguously in a log.

std::string quoted_escaped(std::string_view bytes) {
    static constexpr char kLowerHex[] = "0123456789abcdef";
    static constexpr char kUpperHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (std::size_t at = 0; at < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = utf16::utf8_sequence_length(bytes, at);
        if (length == 0) {
            out += "\\x";
            out += kUpperHex[c >> 4];
            out += kUpperHex[c & 0xf];
            ++at;
            continue;
        }
        if (length > 1) {
            out.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += kLowerHex[c >> 4];
                    out += kLowerHex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++at;
    }
    out += '"';
    return out;
}

// ---- Civil time ------------------------------------------------------------------

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

std::int64_t unix_milliseconds(WallInstant at) {
    return std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

void put_digits(std::string& out, std::uint64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// ---- Validation helpers -------------------------------------------------------

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_of(std::string_view text, bool (*allowed)(char)) { return std::all_of(text.begin(), text.end(), allowed); }

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

bool has_artifacts(ProcessRole role) { return role == ProcessRole::Gui || role == ProcessRole::RuntimeHost; }

// A required variable: absent and not-UTF-8 each have their text.
Result<std::string> required_variable(const std::optional<std::string>& value, std::string_view name) {
    if (!value)
        return fail(std::string(name) + " is required when " + std::string(kRunIdVariable) +
                    " enables performance capture");
    if (!utf16::is_valid_utf8(*value)) return fail(std::string(name) + " must contain valid UTF-8");
    return *value;
}

// ---- Document writers ---------------------------------------------------------

using json::field;
namespace kind = json::kind;
constexpr json::Absence kRequired = json::Absence::Required;

// The counter window as the fragment writes it: the deltas keyed by name.
struct CounterWindowDocument {
    std::string started_at;
    std::string finished_at;
    std::uint64_t duration_ms = 0;
    std::map<std::string, CounterDelta> delta;
    static const json::RecordSchema<CounterWindowDocument>& schema() {
        using S = CounterWindowDocument;
        static const auto& s = *new json::RecordSchema<S>("CounterWindow", {
            field<&S::started_at, kind::Text>("startedAt", kRequired),
            field<&S::finished_at, kind::Text>("finishedAt", kRequired),
            field<&S::duration_ms, kind::U64>("durationMs", kRequired),
            field<&S::delta, kind::MapOf<kind::Record<CounterDelta>>>("delta", kRequired),
        });
        return s;
    }
};

struct FragmentIntegrity {
    bool complete = false;
    bool capture_frozen = true;
    std::uint64_t dropped_events = 0;
    bool dropped_events_overflow = false;
    bool counter_overflow = false;
    static const json::RecordSchema<FragmentIntegrity>& schema() {
        using S = FragmentIntegrity;
        static const auto& s = *new json::RecordSchema<S>("FragmentIntegrity", {
            field<&S::complete, kind::Bool>("complete", kRequired),
            field<&S::capture_frozen, kind::Bool>("captureFrozen", kRequired),
            field<&S::dropped_events, kind::U64>("droppedEvents", kRequired),
            field<&S::dropped_events_overflow, kind::Bool>("droppedEventsOverflow", kRequired),
            field<&S::counter_overflow, kind::Bool>("counterOverflow", kRequired),
        });
        return s;
    }
};

struct FragmentDocument {
    std::uint16_t schema_version = 1;
    std::string kind{"pyrrox.performance-fragment"};
    PerformanceRunMetadata run;
    ProcessRole process_role = ProcessRole::Gui;
    std::string captured_at;
    std::vector<PerformanceEvent> events;
    CounterWindowDocument counter_window;
    FragmentIntegrity integrity;
    static const json::RecordSchema<FragmentDocument>& schema() {
        using S = FragmentDocument;
        static const auto& s = *new json::RecordSchema<S>("PerformanceFragment", {
            field<&S::schema_version, kind::U16>("schemaVersion", kRequired),
            field<&S::kind, kind::Text>("kind", kRequired),
            field<&S::run, kind::Record<PerformanceRunMetadata>>("run", kRequired),
            field<&S::process_role, kind::Enum<ProcessRole>>("processRole", kRequired),
            field<&S::captured_at, kind::Text>("capturedAt", kRequired),
            field<&S::events, kind::List<kind::Record<PerformanceEvent>>>("events", kRequired),
            field<&S::counter_window, kind::Record<CounterWindowDocument>>("counterWindow", kRequired),
            field<&S::integrity, kind::Record<FragmentIntegrity>>("integrity", kRequired),
        });
        return s;
    }
};

// Resource samples name the role in their own form ("runtimeHost").
struct ResourceSamplesDocument {
    std::uint16_t schema_version = 1;
    std::string kind{"pyrrox.performance-resource-samples"};
    std::string run_id;
    std::string process_role;
    std::vector<PerformanceResourceSample> samples;
    static const json::RecordSchema<ResourceSamplesDocument>& schema() {
        using S = ResourceSamplesDocument;
        static const auto& s = *new json::RecordSchema<S>("PerformanceResourceSamples", {
            field<&S::schema_version, kind::U16>("schemaVersion", kRequired),
            field<&S::kind, kind::Text>("kind", kRequired),
            field<&S::run_id, kind::Text>("runId", kRequired),
            field<&S::process_role, kind::Text>("processRole", kRequired),
            field<&S::samples, kind::List<kind::Record<PerformanceResourceSample>>>("samples", kRequired),
        });
        return s;
    }
};

// A document in the file layout with its final line feed.
template <class R>
std::string file_document(const R& record) {
    json::Writer w(json::Layout::File);
    json::write_record(w, record);
    std::string text = w.take();
    text += '\n';
    return text;
}

struct FragmentParts {
    const PerformanceRunConfig& config;
    const std::vector<PerformanceEvent>& events;
    const TimestampRange& window;
    const CounterWindowResult& counters;
    std::uint64_t dropped_events;
    bool dropped_events_overflow;
    bool complete;
};

std::string fragment_document(const FragmentParts& p) {
    FragmentDocument doc;
    doc.run = p.config.metadata;
    doc.process_role = p.config.role;
    doc.captured_at = p.window.finished_at;
    doc.events = p.events;
    doc.counter_window.started_at = p.window.started_at;
    doc.counter_window.finished_at = p.window.finished_at;
    doc.counter_window.duration_ms = p.window.duration_ms;
    doc.counter_window.delta.insert(p.counters.deltas.begin(), p.counters.deltas.end());
    doc.integrity.complete = p.complete;
    doc.integrity.dropped_events = p.dropped_events;
    doc.integrity.dropped_events_overflow = p.dropped_events_overflow;
    doc.integrity.counter_overflow = p.counters.counter_overflow;
    return file_document(doc);
}

std::string resource_samples_document(const std::string& run_id, ProcessRole role,
                                      const PerformanceResourceSample& sample) {
    ResourceSamplesDocument doc;
    doc.run_id = run_id;
    doc.process_role = std::string(resource_sample_role_text(role));
    doc.samples.push_back(sample);
    return file_document(doc);
}

// A count kept at or below 2^53 - 1: one more, or the overflow flag when it is
// already there.
void add_one_clamped(std::uint64_t& count, bool& overflow) {
    if (count >= kMaxSafeInteger) overflow = true;
    else ++count;
}

}  // namespace

// ---- Roles -------------------------------------------------------------------------

namespace {

// Each role's other names (fragments write the enumeration's): its debug name, as
// resource samples write it.
struct RoleNames {
    std::string_view debug, sample;
};
constexpr std::array<RoleNames, 5> kRoleNames{{
    {"Gui", "gui"},
    {"RuntimeHost", "runtimeHost"},
    {"NetworkRecovery", "networkRecovery"},
    {"RuntimeServiceCompat", "runtimeServiceCompat"},
    {"DiagnosticCli", "diagnosticCli"},
}};

const RoleNames& names_of(ProcessRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

}  // namespace

std::string_view process_role_text(ProcessRole role) { return json::enum_name(role); }
std::string_view process_role_debug_name(ProcessRole role) { return names_of(role).debug; }
std::string_view resource_sample_role_text(ProcessRole role) { return names_of(role).sample; }

std::optional<ProcessRole> parse_process_role(std::string_view text) {
    auto role = json::identify_variant<ProcessRole>(text);
    if (!role) return std::nullopt;
    return *role;
}

std::string_view event_outcome_text(EventOutcome outcome) { return json::enum_name(outcome); }

const json::RecordSchema<PerformanceRunMetadata>& PerformanceRunMetadata::schema() {
    using S = PerformanceRunMetadata;
    static const auto& s = *new json::RecordSchema<S>("PerformanceRunMetadata", {
        field<&S::run_id, kind::Text>("runId", kRequired),
        field<&S::version, kind::Text>("version", kRequired),
        field<&S::source_sha, kind::Text>("sourceSha", kRequired),
        field<&S::build_profile, kind::Text>("buildProfile", kRequired),
        field<&S::platform, kind::Text>("platform", kRequired),
        field<&S::arch, kind::Text>("arch", kRequired),
        field<&S::scenario, kind::Text>("scenario", kRequired),
    });
    return s;
}

const json::RecordSchema<PerformanceEvent>& PerformanceEvent::schema() {
    using S = PerformanceEvent;
    static const auto& s = *new json::RecordSchema<S>("PerformanceEvent", {
        field<&S::schema_version, kind::U16>("schemaVersion", kRequired),
        field<&S::event_id, kind::Text>("eventId", kRequired),
        field<&S::operation_id, kind::Text>("operationId", kRequired),
        field<&S::process_role, kind::Enum<ProcessRole>>("processRole", kRequired),
        field<&S::category, kind::Text>("category", kRequired),
        field<&S::stage, kind::Text>("stage", kRequired),
        field<&S::started_at, kind::Text>("startedAt", kRequired),
        field<&S::finished_at, kind::Text>("finishedAt", kRequired),
        field<&S::duration_ms, kind::U64>("durationMs", kRequired),
        field<&S::intent_revision, kind::Optional<kind::U64>>("intentRevision", kRequired),
        field<&S::operation_epoch, kind::Optional<kind::U64>>("operationEpoch", kRequired),
        field<&S::outcome, kind::Enum<EventOutcome>>("outcome", kRequired),
        field<&S::metadata, kind::JsonValue>("metadata", kRequired),
    });
    return s;
}

const json::RecordSchema<PerformanceResourceSample>& PerformanceResourceSample::schema() {
    using S = PerformanceResourceSample;
    static const auto& s = *new json::RecordSchema<S>("PerformanceResourceSample", {
        field<&S::sampled_at, kind::Text>("sampledAt", kRequired),
        field<&S::role, kind::Text>("role", kRequired),
        field<&S::cpu_percent, kind::F64>("cpuPercent", kRequired),
        field<&S::working_set_bytes, kind::F64>("workingSetBytes", kRequired),
        field<&S::private_bytes, kind::F64>("privateBytes", kRequired),
        field<&S::thread_count, kind::F64>("threadCount", kRequired),
        field<&S::handle_count, kind::F64>("handleCount", kRequired),
        field<&S::child_outstanding, kind::F64>("childOutstanding", kRequired),
        field<&S::task_outstanding, kind::F64>("taskOutstanding", kRequired),
        field<&S::timer_outstanding, kind::F64>("timerOutstanding", kRequired),
        field<&S::listener_outstanding, kind::F64>("listenerOutstanding", kRequired),
    });
    return s;
}

// ---- Run metadata --------------------------------------------------------------

Result<void> validate_run_metadata(const PerformanceRunMetadata& m) {
    if (m.run_id.empty() || m.run_id.size() > 96) return fail("run_id must contain between 1 and 96 bytes");
    if (!all_of(m.run_id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }))
        return fail("run_id must contain only ASCII letters, digits, '-' or '_'");
    if (m.version.empty() || m.version.size() > 64) return fail("version must contain between 1 and 64 bytes");
    if (!all_of(m.version, [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'; }))
        return fail("version must be a low-cardinality ASCII label");
    if (m.source_sha.size() < 7 || m.source_sha.size() > 64 || !all_of(m.source_sha, is_hex_digit))
        return fail("source_sha must contain 7 to 64 hexadecimal characters");
    if (!one_of(m.build_profile, {"debug", "release"})) return fail("build_profile must be 'debug' or 'release'");
    if (!one_of(m.platform, {"windows", "linux", "macos"}))
        return fail("platform is not part of the performance artifact schema");
    if (!one_of(m.arch, {"x64", "x86", "arm64", "aarch64"}))
        return fail("arch is not part of the performance artifact schema");
    if (!one_of(m.scenario, {"switch", "connect", "steady1h", "recovery", "steady10m", "disconnect", "ttlRefresh"}))
        return fail("scenario is not part of the performance artifact schema");
    return success();
}

// ---- Timestamps ----------------------------------------------------------------

std::string format_performance_timestamp_ms(std::int64_t unix_ms) {
    const std::int64_t days = floor_div(unix_ms, kMillisecondsPerDay);
    const std::int64_t in_day = unix_ms - days * kMillisecondsPerDay;
    const timestamp::CivilDate date = timestamp::civil_from_days(days);
    std::string out;
    out.reserve(24);
    // Years outside 0000-9999 get a sign, as RFC 3339 has no room for them;
    // such a text is never canonical.
    if (date.year > 9999) out += '+';
    if (date.year < 0) out += '-';
    put_digits(out, static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 4);
    out += '-';
    put_digits(out, date.month, 2);
    out += '-';
    put_digits(out, date.day, 2);
    out += 'T';
    put_digits(out, static_cast<std::uint64_t>(in_day / 3'600'000), 2);
    out += ':';
    put_digits(out, static_cast<std::uint64_t>(in_day / 60'000 % 60), 2);
    out += ':';
    put_digits(out, static_cast<std::uint64_t>(in_day / 1000 % 60), 2);
    out += '.';
    put_digits(out, static_cast<std::uint64_t>(in_day % 1000), 3);
    out += 'Z';
    return out;
}

std::string format_performance_timestamp(WallInstant at) { return format_performance_timestamp_ms(unix_milliseconds(at)); }

Result<std::int64_t> parse_canonical_performance_timestamp(std::string_view text) {
    // Canonical: an RFC 3339 text that the formatter gives back unchanged from
    // the instant it names. Any other spelling (an offset, another number of
    // fraction digits, lower-case letters) formats back differently, and so
    // does a leap second: "23:59:60" names the instant of the next day's
    // "00:00:00", which has a text of its own.
    auto instant = timestamp::parse_rfc3339(text);
    if (!instant) return fail("not canonical");
    const std::int64_t unix_ms = instant->unix_seconds * 1000 + instant->nanoseconds / 1'000'000;
    if (format_performance_timestamp_ms(unix_ms) != text) return fail("not canonical");
    return unix_ms;
}

TimestampRange timestamp_after_elapsed(WallInstant start, Elapsed elapsed) {
    return timestamp_after_elapsed_ms(unix_milliseconds(start), elapsed);
}

TimestampRange timestamp_after_elapsed_ms(std::int64_t start_ms, Elapsed elapsed) {
    // Saturating: an absurd elapsed time is cut below anyway.
    const unsigned __int128 elapsed_wide =
        static_cast<unsigned __int128>(elapsed.seconds) * 1000 + elapsed.nanoseconds / 1'000'000;
    const std::uint64_t elapsed_ms = elapsed_wide > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(elapsed_wide);
    const std::uint64_t room = start_ms >= kLatestCanonicalMs ? 0 : static_cast<std::uint64_t>(kLatestCanonicalMs - start_ms);
    const std::uint64_t duration = std::min(elapsed_ms, room);
    const std::int64_t finish_ms = start_ms + static_cast<std::int64_t>(duration);
    return TimestampRange{format_performance_timestamp_ms(start_ms), format_performance_timestamp_ms(finish_ms),
                          duration};
}

Result<EventSpan> validate_performance_event(const PerformanceEvent& event) {
    if (event.schema_version != 1) return fail("performance event schema version is not supported");
    if (event.duration_ms > kMaxSafeInteger)
        return fail("performance event duration exceeds the JSON safe integer range");
    auto start = parse_canonical_performance_timestamp(event.started_at);
    if (!start) return fail("performance event start timestamp is not canonical RFC 3339");
    auto finish = parse_canonical_performance_timestamp(event.finished_at);
    if (!finish) return fail("performance event finish timestamp is not canonical RFC 3339");
    if (*finish < *start) return fail("performance event finish timestamp precedes its start");
    if (static_cast<std::uint64_t>(*finish - *start) != event.duration_ms)
        return fail("performance event duration does not match its timestamp range");
    return EventSpan{*start, *finish};
}

// ---- Outstanding kernel children ---------------------------------------------

void OutstandingCounter::subtract() noexcept {
    std::uint64_t current = value_.load(std::memory_order_acquire);
    while (current > 0 && !value_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
    }
}

OutstandingCounter& child_outstanding_counter() {
    static OutstandingCounter counter;
    return counter;
}
void add_child_outstanding() noexcept { child_outstanding_counter().add(); }
void subtract_child_outstanding() noexcept { child_outstanding_counter().subtract(); }
std::uint64_t child_outstanding() noexcept { return child_outstanding_counter().value(); }

// ---- Resource sample -----------------------------------------------------------

double cpu_percent(const platform::CpuTimes& process_before, const platform::CpuTimes& process_after,
                   const platform::CpuTimes& system_before, const platform::CpuTimes& system_after,
                   std::uint32_t processors) {
    auto grew = [](std::uint64_t before, std::uint64_t after) { return after > before ? after - before : 0; };
    const double system = static_cast<double>(grew(system_before.kernel, system_after.kernel)) +
                          static_cast<double>(grew(system_before.user, system_after.user));
    const double process = static_cast<double>(grew(process_before.kernel, process_after.kernel)) +
                           static_cast<double>(grew(process_before.user, process_after.user));
    if (system == 0) return 0;
    const double percent = process / system * 100.0 * (processors == 0 ? 1 : processors);
    return percent > 0 ? percent : 0;  // also turns a NaN into 0
}

// ---- The capture -----------------------------------------------------------------

CaptureEnvironment CaptureEnvironment::from_process() {
    CaptureEnvironment env;
    env.output_dir = platform::environment_variable(std::string(kOutputDirVariable));
    env.run_id = platform::environment_variable(std::string(kRunIdVariable));
    env.source_sha = platform::environment_variable(std::string(kSourceShaVariable));
    env.scenario = platform::environment_variable(std::string(kScenarioVariable));
    return env;
}

PerformanceCapture::PerformanceCapture(PerformanceRunConfig config, CaptureDependencies dependencies,
                                       WallInstant wall_start, MonotonicInstant monotonic_start, CounterWindow window)
    : config_(std::move(config)),
      deps_(std::move(dependencies)),
      wall_start_(wall_start),
      wall_start_ms_(unix_milliseconds(wall_start)),
      monotonic_start_(monotonic_start),
      window_(std::move(window)) {
    // Reserved up front so that recording does not allocate.
    events_.reserve(kEventBufferLimit);
}

Result<std::unique_ptr<PerformanceCapture>> start_performance_capture(ProcessRole role,
                                                                      const CaptureEnvironment& environment,
                                                                      CaptureDependencies deps) {
    // 1. The output folder; its variable is checked even when the capture
    //    then turns out to be off.
    Path output_dir;
    if (!environment.output_dir) {
        auto folder = app_paths::performance_runs_folder();
        if (!folder) return folder.failure();
        output_dir = *folder;
    } else if (!utf16::is_valid_utf8(*environment.output_dir)) {
        return fail("read " + std::string(kOutputDirVariable) +
                    ": environment variable was not valid unicode: " + quoted_escaped(*environment.output_dir));
    } else {
        std::string_view trimmed = text::trim(*environment.output_dir);
        if (trimmed.empty()) return fail(std::string(kOutputDirVariable) + " must not be empty");
        output_dir = Path(std::string(trimmed));
    }

    // 2. The run id switches the capture on.
    if (!environment.run_id) return std::unique_ptr<PerformanceCapture>();
    if (!utf16::is_valid_utf8(*environment.run_id))
        return fail(std::string(kRunIdVariable) + " must contain valid UTF-8");

    // 3. and 4. The rest of the metadata.
    auto source_sha = required_variable(environment.source_sha, kSourceShaVariable);
    if (!source_sha) return source_sha.failure();
    auto scenario = required_variable(environment.scenario, kScenarioVariable);
    if (!scenario) return scenario.failure();
    PerformanceRunMetadata metadata{*environment.run_id,
                                    std::string(build_info::kVersion),
                                    std::move(*source_sha),
                                    std::string(build_info::kBuildProfile),
                                    std::string(build_info::kPlatform),
                                    std::string(build_info::kArch),
                                    std::move(*scenario)};
    if (auto valid = validate_run_metadata(metadata); !valid) return valid.failure();

    // 5. Only the GUI and the runtime host write artifacts.
    if (!has_artifacts(role)) return fail(std::string(kUnsupportedRole));

    // 6. The folder, with its missing parents.
    if (output_dir.empty()) return fail("performance output directory must not be empty");
    if (auto created = platform::create_directories(output_dir); !created)
        return fail("create performance output directory failed (" + quoted_escaped(output_dir.string()) +
                        "): " + created.error(),
                    created.failure().os_code);

    // 7. and 8. The start instants and the counter window.
    if (deps.table == nullptr) deps.table = &performance_counter_table();
    if (deps.children == nullptr) deps.children = &child_outstanding_counter();
    if (!deps.wall_clock) deps.wall_clock = [] { return platform::now(); };
    if (!deps.monotonic_clock) deps.monotonic_clock = [] { return monotonic_now(); };
    const WallInstant wall_start = deps.wall_clock();
    const MonotonicInstant monotonic_start = deps.monotonic_clock();
    auto window = begin_counter_window(*deps.table);
    if (!window) return window.failure();

    // 9.
    PerformanceRunConfig config{std::move(metadata), std::move(output_dir), role};
    return std::unique_ptr<PerformanceCapture>(new PerformanceCapture(
        std::move(config), std::move(deps), wall_start, monotonic_start, std::move(*window)));
}

void PerformanceCapture::count_dropped() noexcept {
    std::uint64_t current = dropped_events_.load();
    for (;;) {
        if (current >= kMaxSafeInteger) {
            dropped_events_overflow_.store(true);
            return;
        }
        if (dropped_events_.compare_exchange_weak(current, current + 1)) return;
    }
}

void PerformanceCapture::record_event(PerformanceEvent event) {
    if (!open_.load()) return;
    bool refused = event.process_role != config_.role;
    if (!refused) {
        auto span = validate_performance_event(event);
        refused = !span || span->start_ms < wall_start_ms_;
    }
    if (refused) {
        count_dropped();
        return;
    }
    // Announce ourselves before looking at `open` again: the freeze sets `open`
    // first and then waits for in_flight_ to drain, so after its wait no
    // recorder can still append.
    in_flight_.fetch_add(1);
    if (!open_.load()) {
        in_flight_.fetch_sub(1);
        return;
    }
    {
        std::unique_lock lock(buffer_mutex_, std::try_to_lock);
        // Recorders never wait: a busy buffer counts as a drop, as a full one does.
        if (!lock.owns_lock() || events_.size() >= kEventBufferLimit) count_dropped();
        else events_.push_back(std::move(event));
    }
    in_flight_.fetch_sub(1);
}

Result<std::string> PerformanceCapture::build_fragment() {
    open_.store(false);
    while (in_flight_.load() != 0) std::this_thread::yield();

    std::vector<PerformanceEvent> events;
    std::uint64_t dropped = 0;
    bool dropped_overflow = false;
    {
        std::lock_guard lock(buffer_mutex_);
        events.swap(events_);  // frozen for good: nothing is appended any more
        dropped = dropped_events_.load();
        dropped_overflow = dropped_events_overflow_.load();
    }

    if (!window_) return fail(std::string(kWindowUnavailable));
    CounterWindow window = std::move(*window_);
    window_.reset();  // consumed whatever happens next
    auto counters = end_counter_window(std::move(window));
    if (!counters) return counters.failure();

    const Elapsed elapsed = elapsed_between(monotonic_start_, deps_.monotonic_clock());
    const TimestampRange range = timestamp_after_elapsed(wall_start_, elapsed);
    auto start_ms = parse_canonical_performance_timestamp(range.started_at);
    if (!start_ms) return fail(std::string(kInvalidStartTimestamp));
    auto finish_ms = parse_canonical_performance_timestamp(range.finished_at);
    if (!finish_ms) return fail(std::string(kInvalidFinishTimestamp));

    std::vector<PerformanceEvent> kept;
    kept.reserve(events.size());
    for (auto& event : events) {
        auto span = validate_performance_event(event);
        if (span && span->start_ms >= *start_ms && span->finish_ms <= *finish_ms) kept.push_back(std::move(event));
        else add_one_clamped(dropped, dropped_overflow);
    }

    const bool complete = dropped == 0 && !dropped_overflow && !counters->counter_overflow;
    return fragment_document(FragmentParts{config_, kept, range, *counters, dropped, dropped_overflow, complete});
}

Result<Path> PerformanceCapture::artifact_path(std::string_view suffix) const {
    if (!has_artifacts(config_.role)) return fail(std::string(kUnsupportedRole));
    return config_.output_dir / ("performance-" + config_.metadata.run_id + "-" +
                                 std::string(process_role_text(config_.role)) + std::string(suffix));
}

Result<Path> PerformanceCapture::write_fragment() {
    std::string document;
    {
        std::lock_guard lock(fragment_mutex_);
        if (!fragment_text_) {
            auto built = build_fragment();
            if (!built) return built.failure();
            fragment_text_ = std::move(*built);
        }
        document = *fragment_text_;
    }
    auto path = artifact_path(".json");
    if (!path) return path.failure();
    if (auto written = write_file_atomically(*path, document); !written) return written.failure();
    return *path;
}

Result<PerformanceResourceSample> PerformanceCapture::take_resource_sample() {
    auto process_before = platform::process_cpu_times();
    if (!process_before) return process_before.failure();
    auto system_before = platform::system_cpu_times();
    if (!system_before) return system_before.failure();
    std::this_thread::sleep_for(kCpuSampleInterval);
    auto process_after = platform::process_cpu_times();
    if (!process_after) return process_after.failure();
    auto system_after = platform::system_cpu_times();
    if (!system_after) return system_after.failure();

    auto memory = platform::process_memory_counters();
    if (!memory) return memory.failure();
    auto handles = platform::process_handle_count();
    if (!handles) return handles.failure();

    PerformanceResourceSample sample;
    sample.sampled_at = format_performance_timestamp(deps_.wall_clock());
    sample.role = std::string(resource_sample_role_text(config_.role));
    sample.cpu_percent =
        cpu_percent(*process_before, *process_after, *system_before, *system_after, platform::processor_count());
    sample.working_set_bytes = static_cast<double>(memory->working_set_bytes);
    sample.private_bytes = static_cast<double>(memory->private_bytes);
    sample.handle_count = static_cast<double>(*handles);
    sample.child_outstanding = static_cast<double>(deps_.children->value());
    return sample;
}

Result<Path> PerformanceCapture::write_resource_samples() {
    auto sample = take_resource_sample();
    if (!sample) return sample.failure();
    auto path = artifact_path("-resource-samples.json");
    if (!path) return path.failure();
    const std::string document = resource_samples_document(config_.metadata.run_id, config_.role, *sample);
    if (auto written = write_file_atomically(*path, document); !written) return written.failure();
    return *path;
}

void PerformanceCapture::flush() {
    if (flushed_.exchange(true)) return;
    // Each file stands on its own: a fragment that could not be built does not
    // keep the resource sample from being written.
    (void)write_fragment();
    (void)write_resource_samples();
}

// ---- The process-wide capture --------------------------------------------------

namespace {

// Decided once and never destroyed: a flush may run late in the process's exit.
std::atomic<PerformanceCapture*> g_capture{nullptr};
std::once_flag g_capture_decided;

}  // namespace

PerformanceCapture* init_performance_capture(ProcessRole role) {
    std::call_once(g_capture_decided, [role] {
        auto started = start_performance_capture(role, CaptureEnvironment::from_process());
        if (started && *started) g_capture.store(started->release(), std::memory_order_release);
    });
    return g_capture.load(std::memory_order_acquire);
}

PerformanceCapture* performance_capture() { return g_capture.load(std::memory_order_acquire); }

void record_performance_event(PerformanceEvent event) {
    if (PerformanceCapture* capture = performance_capture()) capture->record_event(std::move(event));
}

void flush_performance_capture() {
    if (PerformanceCapture* capture = performance_capture()) capture->flush();
}

}  // namespace pyrrox::perf
