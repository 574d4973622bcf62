#include "services/recording/manual_diagnostics/periodic_writer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "services/recording/manual_diagnostics/session_store.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

std::atomic<std::uint64_t> next_generation{1};

// After a flush found no session: whether the writer goes on.
bool writer_still_wanted(const PeriodicWriterServices& services, const std::weak_ptr<PeriodicWriterSlot>& weak_slot,
                         std::uint64_t generation) {
    auto slot = weak_slot.lock();
    if (!slot) return false;
    auto guard = slot->mutex.lock();
    if (!guard) return true;
    if (!slot->writer || slot->writer->generation != generation) return false;
    auto needed = services.still_needed();
    if (!needed || *needed) return true;
    // This thread's own handle: let go of it, so nobody waits for it.
    PeriodicWriter self = std::move(*slot->writer);
    slot->writer.reset();
    if (self.thread.joinable()) self.thread.detach();
    return false;
}

}  // namespace

std::shared_ptr<PeriodicWriterSlot> manual_diagnostics_periodic_writer_slot() {
    static auto* slot = new std::shared_ptr<PeriodicWriterSlot>(std::make_shared<PeriodicWriterSlot>());
    return *slot;
}

PeriodicWriterServices standard_periodic_writer_services(Sleeper& sleeper) {
    return PeriodicWriterServices{sleeper, kPeriodicWriterInterval,
                                  [&sleeper] { return flush_manual_diagnostic_session(system_clock(), sleeper); },
                                  [&sleeper] { return manual_diagnostics_periodic_writer_still_needed(sleeper); }};
}

void run_manual_diagnostics_periodic_writer(const PeriodicWriterServices& services, std::stop_token stop,
                                            const std::weak_ptr<PeriodicWriterSlot>& slot, std::uint64_t generation) {
    while (true) {
        // Looked at before the wait too: a stop that came during the flush
        // must not cost another interval.
        if (stop.stop_requested()) return;
        (void)services.sleeper.sleep_for(services.interval, stop);
        if (stop.stop_requested()) return;
        auto flushed = services.flush();
        if (!flushed || *flushed) continue;
        if (!writer_still_wanted(services, slot, generation)) return;
    }
}

void start_manual_diagnostics_periodic_writer(const std::shared_ptr<PeriodicWriterSlot>& slot,
                                             const PeriodicWriterServices& services) {
    auto guard = slot->mutex.lock();
    if (!guard || slot->closed) return;
    if (slot->writer) {
        if (!slot->writer->ended->load()) return;
        if (slot->writer->thread.joinable()) (void)slot->writer->thread.join();
        slot->writer.reset();
    }
    const std::uint64_t generation = next_generation.fetch_add(1);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<PeriodicWriterSlot> weak = slot;
    try {
        NamedThread thread(kPeriodicWriterThreadName,
                           [services, weak = std::move(weak), generation, ended](std::stop_token stop) {
                               run_manual_diagnostics_periodic_writer(services, stop, weak, generation);
                               ended->store(true);
                           });
        slot->writer = PeriodicWriter{std::move(thread), generation, std::move(ended)};
    } catch (const std::system_error&) {
        // Not started: the slot stays empty and the next start tries again.
    }
}

void start_manual_diagnostics_periodic_writer() {
    start_manual_diagnostics_periodic_writer(manual_diagnostics_periodic_writer_slot(),
                                             standard_periodic_writer_services());
}

void stop_manual_diagnostics_periodic_writer(PeriodicWriterSlot& slot) {
    std::optional<PeriodicWriter> writer;
    {
        auto guard = slot.mutex.lock();
        if (!guard) return;
        writer.swap(slot.writer);
    }
    if (!writer) return;
    writer->thread.request_stop();
    if (writer->thread.joinable()) (void)writer->thread.join();
}

void stop_manual_diagnostics_periodic_writer() {
    stop_manual_diagnostics_periodic_writer(*manual_diagnostics_periodic_writer_slot());
}

bool stop_periodic_writer_before_exit(PeriodicWriterSlot& slot, std::chrono::steady_clock::time_point deadline,
                                      const Clock& clock, Sleeper& sleeper) {
    std::shared_ptr<std::atomic<bool>> ended;
    {
        auto guard = slot.mutex.lock();
        if (!guard) return false;
        slot.closed = true;
        if (!slot.writer) return true;
        slot.writer->thread.request_stop();
        ended = slot.writer->ended;
    }
    // Not under the slot's lock: the writer's release check takes it.
    while (!ended->load()) {
        const auto left = time_left(clock, deadline);
        if (left <= std::chrono::nanoseconds::zero()) return false;
        (void)sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(1)));
    }
    stop_manual_diagnostics_periodic_writer(slot);  // ended: the join returns at once
    return true;
}

Result<bool> flush_manual_diagnostic_session(const Clock& clock, Sleeper& sleeper) {
    auto& state = process_session_state();
    auto recorder = state.recorder.lock();
    if (!recorder) return fail("failed to lock manual diagnostic recorder");
    return with_session_transaction(sleeper, [&]() -> Result<bool> {
        auto session = read_manual_diagnostic_session();
        if (!session) return session.failure();
        if (!*session) {
            state.cache.reset();
            state.active.store(false);
            return false;
        }
        store_cached_manual_diagnostic_session(state.cache, std::move(**session));
        auto written = write_manual_diagnostic_session(*state.cache, true, clock);
        if (!written) return written.failure();
        return true;
    });
}

Result<bool> manual_diagnostics_periodic_writer_still_needed(Sleeper& sleeper) {
    if (process_session_state().active.load()) return true;
    auto session = read_manual_diagnostic_session_locked(sleeper);
    if (!session) return session.failure();
    return session->has_value();
}

}  // namespace pyrrox::manual_diagnostics::store
