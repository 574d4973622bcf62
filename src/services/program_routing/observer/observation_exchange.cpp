/*
 * Turns this process's view of the bound report into one JSON producer file and keeps replacing
 * it. Each cycle copies the scope and builds the report under the shared state's lock, then
 * releases the lock, finds the report folder, looks for a close request, projects the data and
 * writes. The acknowledgement travels in the same file as the snapshot. The spawn function claims
 * a process-wide flag and starts a thread whose body draws an identity and loops until stopped. A
 * count of running bodies lets the exit path ask for a stop and then wait for the thread to
 * finish.
 */
#include "services/program_routing/observer/observation_exchange.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "foundation/sha256.h"
#include "foundation/thread.h"
#include "foundation/unicode_case.h"
#include "platform/process.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/program_routing/rules/routing_observer_state.h"
#include "services/program_routing/observer/observation_projection.h"
#include "services/program_routing/observer/routing_observer.h"
#include "vocabulary/saturating.h"

namespace pyrrox::routing_observer {

using program_routing::RoutingObserverState;
using program_routing::routing_observer_state;

namespace {

// Refuses an existing entry that is a link (or junction) or no folder.
Result<void> refuse_non_folder(const platform::Path& folder) {
    // A missing entry passes, so a report whose folders do not exist yet is not refused. Any other
    // read failure refuses, because the entry could not be shown to be a plain folder.
    auto entry = platform::link_metadata(folder);
    if (!entry) {
        if (platform::is_not_found(entry.failure())) return {};
        return fail("exchange folder unreadable: " + folder.string() + ": " + entry.error());
    }
    if (entry->is_symlink || !entry->is_directory) return fail("exchange folder is not a plain folder: " + folder.string());
    return {};
}

}  // namespace

Result<ExchangeRoot> resolve_exchange_root() {
    // The common folder is the machine's, from the known folder; the
    // environment never names it.
    if (auto common_marker = app_paths::manual_diagnostics_marker_fallback_path()) {
        // The exchange root sits beside the marker file, and the base is one level further up. A
        // marker at C:\ProgramData\client\m gives base C:\ProgramData and a root directly inside
        // C:\ProgramData\client.
        const platform::Path client = common_marker->parent_path();
        return ExchangeRoot{client.parent_path(), client / kExchangeFolderName};
    }
    auto marker = app_paths::manual_diagnostics_marker_path();
    // Reached when the common path failed; the caller then sees this second failure, not the
    // first.
    if (!marker) return marker.failure();
    const platform::Path client = marker->parent_path();
    return ExchangeRoot{client.parent_path(), client / kExchangeFolderName};
}

Result<platform::Path> exchange_report_directory(const ExchangeRoot& root, const ObservationScope& scope) {
    const platform::Path report = report_exchange_directory(root.root, scope);
    // Every folder from the client folder down to the report's.
    std::vector<platform::Path> chain;
    // The base itself is not added to the chain. The other two conditions end the walk at the top
    // of the path if the base is not met on the way, where parent_path would otherwise return the
    // same path for ever.
    for (platform::Path at = report; at != root.base && at.has_relative_path() && at != at.parent_path();
         at = at.parent_path()) {
        chain.push_back(at);
    }
    // Checks from the top down, so a parent is known to be a plain folder before a path through it
    // is looked up.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (auto checked = refuse_non_folder(*it); !checked) return checked.failure();
    }
    return report;
}

const json::RecordSchema<ProducerIdentity>& ProducerIdentity::schema() {
    // Allocated once and not destroyed, so a thread still running during exit cannot find the
    // schema torn down.
    static const auto& schema = *new json::RecordSchema<ProducerIdentity>(
        "ProducerIdentity",
        {
            json::field<&ProducerIdentity::instance, json::kind::Text>("instance", json::Absence::Required),
            json::field<&ProducerIdentity::pid, json::kind::U32>("pid", json::Absence::Required),
            json::field<&ProducerIdentity::creation_time, json::kind::U64>("creationTime", json::Absence::Required),
            json::field<&ProducerIdentity::image_hash, json::kind::Text>("imageHash", json::Absence::Required),
        });
    return schema;
}

Result<ProducerIdentity> ProducerIdentity::deserialize(const json::Value& value) {
    auto identity = json::record_from_value<ProducerIdentity>(value);
    if (!identity) return identity.failure().to_error();
    return std::move(identity).value();
}

json::Value ProducerIdentity::to_value() const {
    json::Value out = json::Value::object();
    out["creationTime"] = creation_time;
    out["imageHash"] = image_hash;
    out["instance"] = instance;
    out["pid"] = pid;
    return out;
}

std::string hash_image_path_lowercase(std::string_view image_path) {
    // Lower-casing first gives C:\App\X.EXE and c:\app\x.exe the same hash. Paths that differ in
    // any other way, such as a short name, hash differently.
    return sha256_hex(to_lower_full(image_path));
}

ProducerIdentity current_producer_identity(std::string instance) {
    ProducerIdentity identity;
    identity.instance = std::move(instance);
    identity.pid = platform::current_process_id();
    auto running = kernel_process::read_running_process_identity(identity.pid);
    // The read must succeed and must also have found the process. Creation time and hash are set
    // together, or both keep their defaults.
    if (running && *running) {
        identity.creation_time = (*running)->creation_time;
        identity.image_hash = hash_image_path_lowercase((*running)->image_path);
    }
    return identity;
}

std::optional<std::string> accepted_close_request_id(const json::Value& document, const ObservationScope& bound) {
    const json::Value* scope = nullptr;
    const json::Value* id = nullptr;
    // The object form tolerates extra keys; the array form must hold exactly the scope and then
    // the id.
    if (document.is_object()) {
        auto s = document.find("scope");
        auto r = document.find("requestId");
        if (s == document.end() || r == document.end()) return std::nullopt;
        scope = &*s;
        id = &*r;
    } else if (document.is_array() && document.size() == 2) {
        scope = &document[0];
        id = &document[1];
    } else {
        return std::nullopt;
    }
    auto read_scope = ObservationScope::deserialize(*scope);
    if (!read_scope || !id->is_string()) return std::nullopt;
    // The start time must match as well as the id, so a request written for another binding is not
    // acknowledged.
    if (read_scope->report_id != bound.report_id || read_scope->started_at != bound.started_at) return std::nullopt;
    const std::string& text = id->get_ref<const std::string&>();
    // A UUID with dashes has 36 characters and is refused. The accepted text is returned with its
    // letter case unchanged, so the acknowledgement repeats the request exactly.
    if (!is_hex_digits(text, 32)) return std::nullopt;
    return text;
}

bool is_hex_digits(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!ok) return false;
    }
    return true;
}

std::string producer_file_name(std::string_view instance) {
    return std::string(kProducerFilePrefix) + std::string(instance) + ".json";
}

void DiagnosticExchange::run_cycle() {
    RoutingObserverState& state = routing_observer_state();
    ObservationScope scope;
    json::Value report;
    {
        // Does not wait for the lock, since a skipped cycle is tried again after the next pause.
        // The report is built before the lock is released, so its generation and the copied scope
        // belong to the same binding.
        auto slot = state.scope.try_lock();
        if (!slot || !**slot) return;  // held elsewhere, broken, or nothing bound
        const program_routing::ReportScopeSlot& bound = ***slot;
        scope = ObservationScope{bound.report_id, bound.started_at};
        const bool writer_started = state.queue.load(std::memory_order_acquire) != nullptr;
        report = attribute_observation_report(writer_started, bound.generation);
    }
    // Also true on the first cycle. Without the reset, a new report would carry the owner evidence
    // of the previous one.
    if (!previous_scope_ || *previous_scope_ != scope) {
        cached_owner_.reset();
        previous_scope_ = scope;
    }
    // The owner snapshot of a report is the first one seen after it was bound.
    if (!cached_owner_) cached_owner_ = read_last_owner_observation();
    // Set before the write, so a failure shows up in the next file that succeeds: if the first
    // write fails, the second file says 1.
    report["exchangeWriteFailures"] = write_failures_;
    // Grows even when the write then fails, so readers can see gaps: after a failed second write,
    // revision 1 is followed by 3. Saturating addition keeps it from wrapping back to 0.
    add_saturating(export_revision_);
    if (auto written = write_export(scope, std::move(report)); !written) {
        add_saturating(write_failures_);
    }
}

Result<void> DiagnosticExchange::write_export(const ObservationScope& scope, json::Value report) {
    auto root = resolve_exchange_root();
    if (!root) return root.failure();
    // Must come before the folder lookup, which builds a path from the scope.
    if (!is_valid_observation_scope(scope)) return fail("the bound report scope is not valid");
    auto folder = exchange_report_directory(*root, scope);
    if (!folder) return folder.failure();

    // Stays null when the request is absent, unreadable, too large or meant for another report.
    // None of these stops the export.
    json::Value close_request_id = nullptr;
    if (auto request = read_bounded_json_file(*folder / kCloseRequestFileName, kMaxCloseRequestBytes)) {
        if (auto id = accepted_close_request_id(*request, scope)) close_request_id = std::move(*id);
    }

    json::Value exported = json::Value::object();
    exported["ackMeaning"] = kProducerAckMeaning;
    exported["closeRequestId"] = std::move(close_request_id);
    exported["exportRevision"] = export_revision_;
    exported["observer"] = project_observation_report(report);
    // A null owner still yields an object, with snapshotKnown false, so the key is present in each
    // file.
    exported["ownerSnapshot"] = project_owner_snapshot(cached_owner_ ? *cached_owner_ : json::Value(nullptr));
    exported["producer"] = identity_.to_value();
    exported["schema"] = kExchangeSchema;
    exported["scope"] = json::Value{{"reportId", scope.report_id}, {"startedAt", scope.started_at}};
    const std::string text = json::to_compact(exported);
    // An oversized export is refused whole, not cut, and the earlier file stays in place. The
    // number in the message has to follow kMaxProducerFileBytes.
    if (text.size() > kMaxProducerFileBytes) return fail("producer file would exceed 262144 bytes");
    return write_file_atomically(*folder / producer_file_name(identity_.instance), text);
}

void run_diagnostic_exchange(ProducerIdentity identity, Sleeper& sleeper, std::stop_token stop) {
    DiagnosticExchange exchange(std::move(identity));
    while (!stop.stop_requested()) {
        exchange.run_cycle();
        sleeper.sleep_for(kExchangeCyclePause, stop);
    }
}

namespace {

// Claimed by the spawn function and cleared when a start fails. A stop does not clear it, so a
// spawn after that returns at once.
std::atomic<bool> g_exchange_started{false};
std::mutex g_failure_mutex;
std::optional<std::string> g_last_failure;

// The process's own thread runs until the process ends; its stop is asked
// only on the way out, so that it never works on libraries the exit tears down.
std::stop_source& process_exchange_stop() {
    static std::stop_source* const source = new std::stop_source;
    return *source;
}
std::mutex g_running_mutex;
std::condition_variable g_running_changed;
// Guarded by g_running_mutex. It can briefly reach 2, because a failed body clears the started
// flag before it is counted out, and a retry may come in between.
int g_running_bodies = 0;

ExchangeThreadSeams with_defaults(ExchangeThreadSeams seams) {
    // Each seam is filled in separately, so a caller can replace one and keep the defaults for the
    // rest.
    if (!seams.start_thread) seams.start_thread = start_detached_thread;
    if (!seams.stop.stop_possible()) seams.stop = process_exchange_stop().get_token();
    if (!seams.random) seams.random = uuid::system_random_source();
    if (seams.sleeper == nullptr) seams.sleeper = &real_sleeper();
    return seams;
}

}  // namespace

// Expects seams already completed by with_defaults, since the sleeper pointer is dereferenced
// without a check.
void start_diagnostic_exchange(const ExchangeThreadSeams& seams) {
    auto instance = uuid::random_v4(seams.random);
    if (!instance) {
        {
            std::lock_guard lock(g_failure_mutex);
            // Stored before the flag is cleared, so whoever sees the flag drop can already read
            // the reason. A later successful start does not erase it.
            g_last_failure = "could not retrieve random bytes for uuid: " + instance.error();
        }
        // Without this the process would never export again: a later start retries.
        g_exchange_started.store(false, std::memory_order_release);
        return;
    }
    run_diagnostic_exchange(current_producer_identity(uuid::to_simple_text(*instance)), *seams.sleeper, seams.stop);
}

void spawn_observation_exchange_threads() { spawn_observation_exchange_threads(ExchangeThreadSeams{}); }

void spawn_observation_exchange_threads(ExchangeThreadSeams seams) {
    bool expected = false;
    // Of several callers at once, one changes false to true and goes on; the others return.
    if (!g_exchange_started.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    seams = with_defaults(std::move(seams));
    auto body_ended = [] {
        std::lock_guard lock(g_running_mutex);
        --g_running_bodies;
        g_running_changed.notify_all();
    };
    {
        // Counted before the thread starts, so a stop right after the start waits for it.
        std::lock_guard lock(g_running_mutex);
        ++g_running_bodies;
    }
    // Captures the seams by value because the thread outlives this call. The sleeper is a bare
    // pointer, so its object must live as long as the thread.
    auto body = [seams, body_ended] {
        start_diagnostic_exchange(seams);
        body_ended();
    };
    // The body did not run, so its count is taken back here; otherwise the exit path would wait
    // its whole limit for nothing.
    if (auto started = seams.start_thread(std::string(kExchangeThreadName), body); !started) {
        body_ended();
        g_exchange_started.store(false, std::memory_order_release);
    }
}

bool stop_observation_exchange_before_exit(std::chrono::milliseconds limit) {
    // A stop request cannot be withdrawn, so a body started later on this same stop ends without
    // running a cycle. A body given its own stop token does not see the request but is still
    // counted in the wait.
    process_exchange_stop().request_stop();
    std::unique_lock lock(g_running_mutex);
    // Returns true at once when nothing is running, and false if the limit passes first.
    return g_running_changed.wait_for(lock, limit, [] { return g_running_bodies == 0; });
}

bool observation_exchange_started() { return g_exchange_started.load(std::memory_order_acquire); }

std::optional<std::string> last_exchange_start_failure() {
    std::lock_guard lock(g_failure_mutex);
    return g_last_failure;
}

}  // namespace pyrrox::routing_observer
