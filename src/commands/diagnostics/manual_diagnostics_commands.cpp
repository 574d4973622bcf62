#include "commands/diagnostics/manual_diagnostics_commands.h"

#include "foundation/json/kind_equal.h"
#include "foundation/json/writer.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "services/diagnostics/manual_control/operation_busy.h"
#include "services/diagnostics/manual_control/session_start.h"
#include "services/diagnostics/manual_control/session_stop.h"
#include "services/diagnostics/one_click/run_record.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/manual_diagnostics/validation_cases.h"
#include "services/runtime/runtime_host_records/connect_evidence.h"

namespace pyrrox::commands::diagnostics {
namespace {

namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;

void optional_text(json::Writer& w, std::string_view name, const std::optional<std::string>& text) {
    w.key(name);
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

bool too_large(const ManualDiagnosticEventInput& input) {
    if (input.key.size() > kMaxEventKeyBytes || input.message.size() > kMaxEventMessageBytes) return true;
    json::Writer details(json::Layout::Compact);
    details.value(input.details);
    return details.text().size() > kMaxEventDetailsBytes;
}

// The state without waiting for the recorder: the cache when it can be had at
// once, no session when it is broken, the active flag alone while held.
md::ManualDiagnosticsState state_without_waiting() {
    auto& state = store::process_session_state();
    PoisonableMutex::TryLockOutcome outcome;
    auto recorder = state.recorder.try_lock(outcome);
    if (recorder) return store::build_manual_diagnostics_state(state.cache);
    if (outcome == PoisonableMutex::TryLockOutcome::poisoned) {
        return store::build_manual_diagnostics_state(std::nullopt);
    }
    md::ManualDiagnosticsState busy;
    busy.active = state.active.load();
    return busy;
}

// A test case's begin or end: the identity, the kernel configuration's digest
// and the identity again, all before any lock; an identity that changed
// meanwhile is not ready. Then the case path under the session locks.
Result<std::string> record_case_event(const ManualDiagnosticEventInput& input) {
    store::CaseEventInput event;
    event.details = input.details;
    event.begin = input.key == store::kCaseBeginKey;
    event.identity = md::collect_validation_evidence();
    event.config_sha256 = runtime_host_records::read_sing_box_config();
    if (!json::json_equal(event.identity, md::collect_validation_evidence()) && event.identity.is_object()) {
        event.identity["ready"] = false;
    }
    auto state = store::record_validation_case(event);
    if (!state) return state.failure();
    return serialize_manual_diagnostics_state(*state);
}

// The claimed flag, given back once: by the worker's body when it ends, or
// when the job holding it is dropped before it ran.
class OperationClaim {
public:
    explicit OperationClaim(std::atomic<bool>& busy) : busy_(&busy) {}
    OperationClaim(const OperationClaim&) = delete;
    OperationClaim& operator=(const OperationClaim&) = delete;
    ~OperationClaim() { release(); }
    void release() {
        if (auto* busy = busy_.exchange(nullptr)) busy->store(false, std::memory_order_release);
    }

private:
    std::atomic<std::atomic<bool>*> busy_;
};

// The start's and the stop's shape: `busy` claimed, the worker on the
// blocking pool, `busy` given back when the body ends or its job is dropped.
Result<std::string> run_claimed_worker(AppHandle& app, StartWorker worker, std::atomic<bool>& busy,
                                       std::string_view undelivered) {
    if (!diagnostic_manual_control::claim_manual_diagnostics_operation(busy)) return fail(std::string(kOperationBusy));
    auto claim = std::make_shared<OperationClaim>(busy);
    auto done = app.blocking
                    .spawn([claim, worker = std::move(worker)]() {
                        struct Release {
                            OperationClaim& claim;
                            ~Release() { claim.release(); }
                        } release{*claim};
                        return worker();
                    })
                    .join();
    if (!done) return fail(std::string(undelivered));
    if (!*done) return done->failure();
    return serialize_manual_diagnostics_state(**done);
}

}  // namespace

const json::RecordSchema<ManualDiagnosticEventInput>& ManualDiagnosticEventInput::schema() {
    using S = ManualDiagnosticEventInput;
    using json::Absence;
    using json::field;
    namespace kind = json::kind;
    static const auto& s = *new json::RecordSchema<S>(
        "ManualDiagnosticEventInput",
        {
            field<&S::key, kind::Text>("key", Absence::Required),
            field<&S::message, kind::Text>("message", Absence::Required),
            field<&S::details, kind::JsonValue>("details", Absence::Required),
            field<&S::critical, kind::Optional<kind::Bool>>("critical", Absence::Default),
        });
    return s;
}

namespace {

// The state's members, in the one form's order, into an open object.
void write_state_members(json::Writer& w, const md::ManualDiagnosticsState& state) {
    w.key("active");
    w.boolean(state.active);
    optional_text(w, "reportId", state.report_id);
    optional_text(w, "startedAt", state.started_at);
    w.key("eventCount");
    w.unsigned_integer(state.event_count);
    optional_text(w, "reportPath", state.report_path);
    w.key("activeTestCase");
    if (state.active_test_case) {
        w.value(*state.active_test_case);
    } else {
        w.null();
    }
}

// The latest one-click run as the process recorded it; null before any.
void write_recorded_run(json::Writer& w, const one_click::RecordedRun& run) {
    if (run.none) {
        w.null();
        return;
    }
    w.begin_object();
    w.key("running");
    w.boolean(run.running);
    w.key("progress");
    w.begin_array();
    for (const auto& event : run.progress) w.rendered(event);
    w.end_array();
    w.key("report");
    if (run.report) {
        w.rendered(*run.report);
    } else {
        w.null();
    }
    optional_text(w, "error", run.error);
    w.end_object();
}

}  // namespace

Result<std::string> serialize_manual_diagnostics_state(const md::ManualDiagnosticsState& state) {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    write_state_members(w, state);
    w.end_object();
    return w.take();
}

std::string serialize_diagnostics_state(const md::ManualDiagnosticsState& state, const one_click::RecordedRun& run) {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    write_state_members(w, state);
    w.key("oneClickRun");
    write_recorded_run(w, run);
    w.end_object();
    return w.take();
}

Result<std::string> start_manual_diagnostics(AppHandle& app, StartWorker worker, std::atomic<bool>& busy) {
    return run_claimed_worker(app, std::move(worker), busy, kStartWorkerFailed);
}

Result<std::string> start_manual_diagnostics(AppHandle& app, runtime_state::SharedState& shared,
                                             kernel_process::KernelProcessState& kernel) {
    return start_manual_diagnostics(
        app,
        [&shared, &kernel] {
            return diagnostic_manual_control::start_manual_diagnostics_worker(
                diagnostic_manual_control::standard_start_services(shared, kernel));
        },
        diagnostic_manual_control::manual_diagnostics_operation_busy());
}

Result<std::string> stop_manual_diagnostics(AppHandle& app, StopWorker worker, std::atomic<bool>& busy) {
    return run_claimed_worker(app, std::move(worker), busy, kStopWorkerFailed);
}

Result<std::string> stop_manual_diagnostics(AppHandle& app, runtime_state::SharedState& shared,
                                            kernel_process::KernelProcessState& kernel) {
    return stop_manual_diagnostics(
        app,
        [&shared, &kernel] {
            return diagnostic_manual_control::stop_manual_diagnostics_worker(
                diagnostic_manual_control::standard_stop_services(shared, kernel));
        },
        diagnostic_manual_control::manual_diagnostics_operation_busy());
}

Result<std::string> get_manual_diagnostics_state(AppHandle& app) {
    auto refreshed = app.blocking.spawn([] { return store::refresh_manual_diagnostics_state(); }).join();
    if (!refreshed) return fail(std::string(kStateWorkerFailed));
    return serialize_diagnostics_state(*refreshed, one_click::recorded_run());
}

Result<std::string> append_manual_diagnostic_event(const ManualDiagnosticEventInput& input) {
    if (input.key == store::kCaseBeginKey || input.key == store::kCaseEndKey) return record_case_event(input);
    if (input.key.starts_with("validation.") || input.key.starts_with("manual.routing.")) {
        return fail(std::string(kReservedKey));
    }
    if (too_large(input)) return fail(std::string(kEventTooLarge));
    if (input.critical.value_or(false)) {
        store::record_manual_diagnostic_event(input.key, input.message, input.details);
        return serialize_manual_diagnostics_state(store::refresh_manual_diagnostics_state());
    }
    if (store::is_manual_diagnostics_active()) {
        store::emit_manual_diagnostic_event(input.key, input.message, input.details, false);
    }
    return serialize_manual_diagnostics_state(state_without_waiting());
}

Result<void> open_diagnostic_report(const std::string& path, const md::KnownFolderResolver& folders) {
    const platform::Path target(path);
    // The entry itself: a link named like a report is not one.
    auto entry = platform::link_metadata(target);
    if (!entry || !entry->is_regular || entry->is_symlink) return fail(std::string(kReportNotFound));
    auto folder = md::report_folder(folders);
    if (!folder) return fail(std::string(kReportNotFound));
    if (target.parent_path().lexically_normal() != folder->lexically_normal()) {
        return fail(std::string(kReportNotFound));
    }
    const std::u8string name = target.filename().u8string();
    if (!md::is_report_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()))) {
        return fail(std::string(kReportNotFound));
    }
    // One target for the shell: no command interpreter reads the name.
    return platform::shell_execute_open(path);
}

}  // namespace pyrrox::commands::diagnostics
