#include "services/runtime/traffic_stats/traffic_observer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

#include "foundation/json/text_reader.h"
#include "foundation/thread.h"
#include "foundation/timestamp.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/runtime/traffic_stats/control_api.h"

namespace pyrrox::traffic_stats {

namespace md = manual_diagnostics;

struct TrafficObserver::Core {
    explicit Core(const Clock& c) : clock(c) {}

    const Clock& clock;

    // The sending end, set once; the start-in-progress flag lets one start run.
    std::mutex sender_mutex;
    std::optional<BoundedSender<QueuedTrafficObservation>> sender;
    std::atomic<bool> start_in_progress{false};

    // Observer threads still running (a test's observer waits for them when it ends).
    std::mutex threads_mutex;
    std::condition_variable threads_ended;
    int threads = 0;

    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> accepted{0}, completed{0}, queue_full{0}, disconnected{0}, not_started{0},
        start_failed{0}, unbound{0}, scope_rejected{0}, write_failed{0}, validation_polled{0},
        validation_poll_failed{0}, panicked{0}, ring_dropped{0};
    std::atomic<bool> in_flight{false};

    TrafficObservationRing ring;
};

namespace {

using ObserverReceived = BoundedReceiver<QueuedTrafficObservation>::Received;

void count_traffic_outcome(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// The manual-diagnostics key a kind is recorded under; none for "totals" and
// kinds nobody records.
std::optional<std::string_view> traffic_event_key(std::string_view kind) {
    if (kind == "snapshot") return "traffic.snapshot";
    if (kind == "query_failed") return "traffic.stats_query_failed";
    if (kind == "session_reset") return "traffic.session_reset";
    if (kind == "sampler_failed") return "traffic.sampler_failed";
    return std::nullopt;
}

void store_in_traffic_ring(TrafficObserver::Core& core, const QueuedTrafficObservation& queued) {
    auto guard = core.ring.mutex.try_lock();
    if (!guard) {
        count_traffic_outcome(core.ring_dropped);  // held by the report, or broken
        return;
    }
    if (core.ring.entries.size() >= kTrafficObservationRingEntries) {
        core.ring.entries.pop_front();
        count_traffic_outcome(core.ring_dropped);
    }
    core.ring.entries.push_back({queued.binding, build_traffic_observation_details(queued)});
}

// Counts what a recording answered: an error is a failed write, "not
// recorded" a binding that no longer names the session.
void count_traffic_recording(TrafficObserver::Core& core, const Result<bool>& recorded) {
    if (!recorded) {
        count_traffic_outcome(core.write_failed);
    } else if (!*recorded) {
        count_traffic_outcome(core.scope_rejected);
    }
}

// A totals sample during an active validation test case is a passive poll of
// the kernel's connection list for that case.
void handle_traffic_totals(TrafficObserver::Core& core, const md::ManualDiagnosticBinding& binding) {
    md::ManualDiagnosticsState state = md::refresh_manual_diagnostics_state();
    if (!state.report_id || !state.started_at || *state.report_id != binding.report_id ||
        *state.started_at != binding.started_at) {
        count_traffic_outcome(core.scope_rejected);
        return;
    }
    if (!state.active_test_case) return;
    json::Value before = md::collect_validation_evidence();
    std::optional<json::Value> list = fetch_kernel_connection_list();
    if (!list) {
        count_traffic_outcome(core.validation_polled);
        count_traffic_outcome(core.validation_poll_failed);
        return;
    }
    json::Value after = md::collect_validation_evidence();
    std::optional<json::Value> connections;
    if (list->is_object()) {
        auto found = list->find("connections");
        if (found != list->end() && found->is_array()) connections = *found;
    }
    json::Value case_id = json::member_or_null(*state.active_test_case, "caseId");
    Result<bool> recorded = md::record_passive_validation_connections(binding, connections, before, after, case_id);
    count_traffic_outcome(core.validation_polled);
    count_traffic_recording(core, recorded);
}

void handle_traffic_observation(TrafficObserver::Core& core, const QueuedTrafficObservation& queued) {
    const std::string& kind = queued.observation.kind;
    if (kind == "totals") {
        if (!queued.binding) {
            count_traffic_outcome(core.unbound);
            return;
        }
        handle_traffic_totals(core, *queued.binding);
        return;
    }
    auto key = traffic_event_key(kind);
    if (!key) return;
    if (!queued.binding) {
        count_traffic_outcome(core.unbound);
        return;
    }
    count_traffic_recording(core,
                            md::record_bound_manual_diagnostic_event(*queued.binding, *key, kTrafficObservationMessage,
                                                                     build_traffic_observation_details(queued)));
}

}  // namespace

void run_traffic_observer(TrafficObserver::Core& core, BoundedReceiver<QueuedTrafficObservation> receiver) {
    using namespace std::chrono_literals;
    auto last_refresh = core.clock.steady_now();
    for (;;) {
        if (core.clock.steady_now() - last_refresh >= 1s) {
            try {
                (void)md::refresh_manual_diagnostics_state();
            } catch (...) {
                count_traffic_outcome(core.panicked);
            }
            last_refresh = core.clock.steady_now();
        }
        ObserverReceived next = receiver.receive_until(std::chrono::steady_clock::now() + 1s);
        if (next.kind == ObserverReceived::Kind::timeout) continue;
        if (next.kind == ObserverReceived::Kind::disconnected) return;
        core.in_flight.store(true);
        try {
            store_in_traffic_ring(core, *next.element);
            handle_traffic_observation(core, *next.element);
        } catch (...) {
            count_traffic_outcome(core.panicked);
        }
        count_traffic_outcome(core.completed);
        core.in_flight.store(false);
    }
}

TrafficObserver::TrafficObserver(const Clock& clock) : core_(std::make_shared<Core>(clock)) {}

TrafficObserver::~TrafficObserver() {
    {
        std::lock_guard lock(core_->sender_mutex);
        core_->sender.reset();
    }
    std::unique_lock lock(core_->threads_mutex);
    core_->threads_ended.wait(lock, [&] { return core_->threads == 0; });
}

void TrafficObserver::spawn() {
    {
        std::lock_guard lock(core_->sender_mutex);
        if (core_->sender) return;
    }
    if (core_->start_in_progress.exchange(true)) return;
    auto [sender, receiver] = bounded_channel<QueuedTrafficObservation>(kTrafficObservationQueueSlots);
    {
        std::lock_guard lock(core_->threads_mutex);
        ++core_->threads;
    }
    // The body owns the core and the receiving end; std::function wants a copyable body.
    auto shared_receiver = std::make_shared<BoundedReceiver<QueuedTrafficObservation>>(std::move(receiver));
    auto started = start_detached_thread(kTrafficObserverThreadName, [core = core_, shared_receiver] {
        run_traffic_observer(*core, std::move(*shared_receiver));
        std::lock_guard lock(core->threads_mutex);
        --core->threads;
        core->threads_ended.notify_all();
    });
    if (!started) {
        {
            std::lock_guard lock(core_->threads_mutex);
            --core_->threads;
        }
        count_traffic_outcome(core_->start_failed);
        core_->start_in_progress.store(false);
        return;
    }
    {
        // Another start that finished meanwhile keeps its queue; this one's
        // thread ends once its sender is dropped here.
        std::lock_guard lock(core_->sender_mutex);
        if (!core_->sender) core_->sender = std::move(sender);
    }
    core_->start_in_progress.store(false);
}

void TrafficObserver::submit(TrafficObservation observation) {
    std::optional<md::ManualDiagnosticBinding> binding = md::current_manual_diagnostic_binding();
    std::optional<BoundedSender<QueuedTrafficObservation>> sender;
    {
        std::lock_guard lock(core_->sender_mutex);
        sender = core_->sender;
    }
    if (!sender) {
        count_traffic_outcome(core_->not_started);
        return;
    }
    QueuedTrafficObservation queued;
    queued.sequence = core_->sequence.fetch_add(1);
    queued.enqueued_at = timestamp::format_record_time(core_->clock.wall_now());
    queued.binding = std::move(binding);
    queued.observation = std::move(observation);
    switch (sender->try_send(std::move(queued))) {
        case TrySendOutcome::sent:
            count_traffic_outcome(core_->accepted);
            break;
        case TrySendOutcome::full:
            count_traffic_outcome(core_->queue_full);
            break;
        case TrySendOutcome::disconnected:
            count_traffic_outcome(core_->disconnected);
            break;
    }
}

TrafficObserverCounters TrafficObserver::counters() const {
    const Core& c = *core_;
    TrafficObserverCounters out;
    out.accepted = c.accepted.load();
    out.completed = c.completed.load();
    out.queue_full = c.queue_full.load();
    out.disconnected = c.disconnected.load();
    out.not_started = c.not_started.load();
    out.start_failed = c.start_failed.load();
    out.unbound = c.unbound.load();
    out.scope_rejected = c.scope_rejected.load();
    out.write_failed = c.write_failed.load();
    out.validation_polled = c.validation_polled.load();
    out.validation_poll_failed = c.validation_poll_failed.load();
    out.panicked = c.panicked.load();
    out.ring_dropped = c.ring_dropped.load();
    out.in_flight = c.in_flight.load();
    return out;
}

TrafficObservationRing& TrafficObserver::ring() { return core_->ring; }

std::vector<TrafficObservationRingEntry> TrafficObserver::ring_entries() {
    auto guard = core_->ring.mutex.lock();
    if (!guard) return {};
    return {core_->ring.entries.begin(), core_->ring.entries.end()};
}

std::optional<std::vector<TrafficObservationRingEntry>> TrafficObserver::try_ring_entries() {
    auto guard = core_->ring.mutex.try_lock();
    if (!guard) return std::nullopt;
    return std::vector<TrafficObservationRingEntry>(core_->ring.entries.begin(), core_->ring.entries.end());
}

TrafficObserver& process_traffic_observer() {
    // Never destroyed: the observer lives to the end of the process.
    static TrafficObserver* observer = new TrafficObserver();
    return *observer;
}

void spawn_traffic_observer() { process_traffic_observer().spawn(); }

void submit_traffic_observation(TrafficObservation observation) {
    process_traffic_observer().submit(std::move(observation));
}

std::optional<json::Value> fetch_kernel_connection_list() {
    auto authorization = control_api_authorization();
    if (!authorization) return std::nullopt;
    http::ClientOptions options;
    options.follow_redirects = false;
    options.connect_timeout = std::chrono::milliseconds(1000);
    options.total_timeout = std::chrono::milliseconds(1000);
    options.http_version = http::HttpVersion::Http1_1;
    options.user_agent = kTrafficObserverUserAgent;
    auto client = http::Client::create(options);
    if (!client) return std::nullopt;
    http::Request request;
    request.url = control_api_connections_url();
    request.headers = {{"accept", "application/json"}, {"Authorization", *authorization}};
    auto response = (*client)->send(request);
    if (!response) return std::nullopt;
    if (response->status() < 200 || response->status() > 299) return std::nullopt;
    auto body = http::read_response_body_limited(std::move(*response), kControlApiBodyLimit);
    if (!body) return std::nullopt;
    auto parsed = json::parse(*body);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

}  // namespace pyrrox::traffic_stats
