#include "services/diagnostics/kernel_capture/live_capture_worker.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "foundation/timestamp.h"
#include "foundation/uuid_v4.h"
#include "services/diagnostics/live_capture/evidence_summary.h"
#include "services/diagnostics/live_capture/observation_store.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "services/kernel/live_capture/destination_endpoint.h"
#include "services/kernel/live_capture/live_context.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace {

using diagnostic_live_capture::CaptureOwnership;
using kernel_live_capture::LiveCapture;
using kernel_live_capture::note_capture_limitation;

constexpr std::chrono::seconds kPublicationInterval{2};
constexpr std::size_t kMaxExaminedNodeEndpoints = 128;
constexpr std::string_view kEventKey = "manual.routing.live";
constexpr std::string_view kEventMessage = "Official core live routing observations (bounded, forward only)";

std::string reason_of(const Error& error) {
    return error.code.has_reason() ? std::string(error.code.name()) : std::string("observation_limited");
}

void note(LiveCapture& capture, std::string_view reason) {
    std::lock_guard lock(capture.capture_lock);
    note_capture_limitation(capture.state, reason);
}

std::string utc_now(const Clock& clock) { return timestamp::format_rfc3339_utc(clock.wall_now()); }

// The reader of one segment, run as a job; the worker ends it by its cancel
// flag and waits for the job.
struct ReaderJob {
    std::shared_ptr<LogReaderControl> control;
    JoinHandle<void> handle;
};

class Worker {
public:
    Worker(const std::shared_ptr<LiveCapture>& capture, const LiveCaptureWorld& world)
        : capture_(capture), world_(world), clock_(world.clock ? *world.clock : system_clock()) {}
    // Also when the loop is left by a panic: no reader outlives the worker's loop.
    ~Worker() { end_reader(); }

    void run() {
        auto client = world_.make_client();
        if (!client) return note(*capture_, "connections_unavailable");
        client_ = std::move(client).value();
        last_publication_ = clock_.steady_now() - kPublicationInterval;
        while (!capture_->stop_requested.load() && pass()) {
        }
        end_reader();
        std::lock_guard lock(capture_->capture_lock);
        capture_->state.transport_attached = false;
    }

private:
    CaptureOwnership owner() const { return world_.checks.owner(capture_->report_id, capture_->live_capture_id); }

    // One pass; false when the loop is to be left.
    bool pass() {
        switch (owner()) {
            case CaptureOwnership::unreadable:
                end_reader();
                {
                    std::lock_guard lock(capture_->capture_lock);
                    capture_->state.transport_attached = false;
                    note_capture_limitation(capture_->state, "owner_observation_limited");
                }
                world_.wait(*capture_);
                return true;
            case CaptureOwnership::not_owned: note(*capture_, "capture_owner_changed"); return false;
            case CaptureOwnership::owned: break;
        }
        world_.refresh_api_identity();
        if (capture_->stop_requested.load()) return false;

        auto candidate = world_.find_candidate();
        if (!candidate.identity) note(*capture_, candidate.reason);
        reconcile(std::move(candidate.identity));
        if (current_) sample();
        if (clock_.steady_now() - last_publication_ >= kPublicationInterval) {
            publish_live_capture_sample(*capture_, world_);
            last_publication_ = clock_.steady_now();
        }
        world_.wait(*capture_);
        return true;
    }

    void reconcile(std::optional<CurrentCoreIdentity> candidate) {
        const bool same = candidate && current_ && same_core_identity(*candidate, *current_);
        // A reader the kernel refused (its log is off) is not replaced while
        // the kernel stays the same: another would be refused too, and each
        // would begin a segment that copies every open connection once more.
        const bool reader_kept =
            !reader_ || !reader_->control->ended.load() || reader_->control->status_rejected.load();
        if (same && reader_kept) return;
        if (!candidate && !current_ && !reader_) return;
        end_reader();
        {
            std::lock_guard lock(capture_->capture_lock);
            capture_->state.transport_attached = false;
        }
        current_ = std::move(candidate);
    }

    void sample() {
        if (!reader_ && start_segment()) start_reader();
        if (!still_current()) return;
        auto poll = world_.poll(*client_, current_->control_api_port, current_->authorization);
        if (!still_current()) return;
        std::lock_guard lock(capture_->capture_lock);
        record_connections_sample(capture_->state, poll, clock_);
    }

    bool still_current() const {
        return world_.checks.identity_current(*current_) && !capture_->stop_requested.load() &&
               owner() == CaptureOwnership::owned;
    }

    bool start_segment() {
        auto uuid = world_.segment_uuid();
        if (!uuid) {
            note(*capture_, "observation_limited");
            return false;
        }
        std::vector<std::string> excluded;
        const std::size_t examined = std::min(current_->node_endpoints.size(), kMaxExaminedNodeEndpoints);
        for (std::size_t i = 0; i < examined; ++i) {
            if (auto endpoint = kernel_live_capture::parse_destination_endpoint(current_->node_endpoints[i])) {
                excluded.push_back(std::move(endpoint->host));
            }
        }
        std::lock_guard lock(capture_->capture_lock);
        auto& state = capture_->state;
        state.excluded_endpoints = std::move(excluded);
        const auto before = state.rows.size();
        std::erase_if(state.rows, [&](const kernel_live_capture::LiveRoutingObservation& row) {
            return row.destination_host && std::find(state.excluded_endpoints.begin(), state.excluded_endpoints.end(),
                                                     *row.destination_host) != state.excluded_endpoints.end();
        });
        kernel_live_capture::saturating_add(state.excluded_rows, before - state.rows.size());
        state.retained_bytes = 0;
        for (const auto& row : state.rows) kernel_live_capture::saturating_add(state.retained_bytes, row.retained_size);
        const std::string hash = kernel_live_capture::keyed_capture_digest(
            state.capture_key_bytes(), "segment", current_->instance_key + ":" + *uuid);
        if (hash != state.segment_identity_hash) {
            kernel_live_capture::saturating_add(state.segment_count);
            state.segment_identity_hash = hash;
            state.segment_started_at = kernel_live_capture::normalize_rfc3339_text(utc_now(clock_));
            state.transport_attached = false;
            state.excluded_log_keys.clear();
        }
        return true;
    }

    void start_reader() {
        auto control = std::make_shared<LogReaderControl>();
        WorkerPool& pool = world_.readers ? *world_.readers : blocking_pool();
        auto handle = pool.spawn([capture = capture_, identity = *current_, control, checks = world_.checks,
                                  clock = &clock_] {
            struct Ended {
                LogReaderControl& control;
                ~Ended() { control.ended = true; }
            } ended{*control};
            stream_kernel_routing_log(identity, *capture, *control, checks, *clock);
        });
        reader_ = ReaderJob{std::move(control), std::move(handle)};
    }

    void end_reader() {
        if (!reader_) return;
        reader_->control->cancel = true;
        (void)reader_->handle.join();
        reader_.reset();
    }

    std::shared_ptr<LiveCapture> capture_;
    const LiveCaptureWorld& world_;
    const Clock& clock_;
    std::shared_ptr<http::Client> client_;
    std::optional<CurrentCoreIdentity> current_;
    std::optional<ReaderJob> reader_;
    std::chrono::steady_clock::time_point last_publication_{};
};

}  // namespace

CandidateProbes standard_candidate_probes() {
    return {
        .data_folder = [] { return kernel_live_capture::live_data_folder(); },
        .kernel_binary = [] { return kernel_process::resolve_kernel_binary(std::nullopt); },
        .snapshot = [](const std::vector<std::string>& paths) { return kernel_process::snapshot_core_processes(paths); },
        .confirm_api_owner = [](std::uint32_t pid,
                                std::uint16_t port) { return program_routing::confirm_control_api_owner(pid, port); },
        .identity_current = [](const CurrentCoreIdentity& identity) { return is_core_identity_current(identity); },
    };
}

CandidateSearch find_candidate_identity(const CandidateProbes& probes) {
    auto folder = probes.data_folder();
    if (!folder) return {std::nullopt, "kernel_live_context_read_limited"};
    auto context = kernel_live_capture::read_runtime_context(*folder);
    if (!context) return {std::nullopt, reason_of(context.failure())};
    if (!*context) return {std::nullopt, "no_current_core"};
    auto summary = kernel_live_capture::read_kernel_control_endpoint(*folder);
    if (!summary) return {std::nullopt, reason_of(summary.failure())};
    const platform::Path binary = probes.kernel_binary();
    if (binary.empty() || !text::equals_ascii_ci(binary.filename().string(), "sing-box.exe")) {
        return {std::nullopt, std::string(kImageLimited.name())};
    }
    auto windows = kernel_process::canonical_windows_path(binary);
    if (!windows) return {std::nullopt, std::string(kImageLimited.name())};
    auto expected = normalize_kernel_image_path(*windows);
    if (!expected) return {std::nullopt, reason_of(expected.failure())};
    auto processes = probes.snapshot({*windows});
    if (!processes) return {std::nullopt, "kernel_live_process_observation_limited"};

    std::optional<CurrentCoreIdentity> accepted;
    for (const auto& process : processes->processes) {
        if (!process_matches_core_image(*expected, process.identity.creation_time, process.identity) ||
            !probes.confirm_api_owner(process.pid, kernel_live_capture::kControlApiPort)) {
            continue;
        }
        auto candidate = make_core_identity(process.pid, process.identity.creation_time, *expected, *folder,
                                            **context, *summary);
        if (!probes.identity_current(candidate)) return {std::nullopt, "kernel_live_context_changed"};
        if (accepted) return {std::nullopt, "kernel_live_api_owner_limited"};
        accepted = std::move(candidate);
    }
    if (!accepted) return {std::nullopt, "kernel_live_api_owner_limited"};
    return {std::move(accepted), {}};
}

LiveCaptureWorld standard_live_capture_world() {
    return {
        .checks = standard_live_capture_checks(),
        .refresh_api_identity = [] { routing_observer::refresh_program_routing_api_identity(); },
        .find_candidate = [] { return find_candidate_identity(); },
        .make_client = [] { return make_connections_client(); },
        .poll = [](http::Client& client, std::uint16_t port, const std::optional<std::string>& authorization) {
            return poll_kernel_connections(client, port, authorization);
        },
        .record_event = [](const std::string& report_id, const std::string& key, const std::string& message,
                           const json::Value& evidence) {
            return manual_diagnostics::record_manual_routing_live_event(report_id, "", key, message, evidence);
        },
        .wait = [](LiveCapture& capture) { diagnostic_live_capture::wait_capture_interval(capture); },
        .segment_uuid = []() -> Result<std::string> {
            auto uuid = uuid::random_v4();
            if (!uuid) return uuid.failure();
            return uuid::to_canonical_text(*uuid);
        },
    };
}

void run_kernel_live_capture(const std::shared_ptr<LiveCapture>& capture, const LiveCaptureWorld& world) {
    Worker(capture, world).run();
}

void publish_live_capture_sample(LiveCapture& capture, const LiveCaptureWorld& world) {
    if (world.checks.owner(capture.report_id, capture.live_capture_id) != CaptureOwnership::owned) return;
    capture.sample_revision.fetch_add(1);
    const json::Value evidence = diagnostic_live_capture::snapshot_kernel_live_evidence(capture);
    auto recorded = world.record_event(capture.report_id, std::string(kEventKey), std::string(kEventMessage), evidence);
    if (recorded && *recorded) return;
    if (recorded && world.checks.owner(capture.report_id, capture.live_capture_id) == CaptureOwnership::not_owned) {
        capture.stop_requested = true;
        return;
    }
    note(capture, "capture_storage_limited");
}

}  // namespace pyrrox::diagnostic_kernel_capture
