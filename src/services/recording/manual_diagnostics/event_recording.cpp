#include "services/recording/manual_diagnostics/event_recording.h"

#include <algorithm>
#include <chrono>

#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/redaction/json_secret_redaction.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

// Under the recorder: the transaction, the lock file, the read, the push and the write.
bool persist_under_recorder(ProcessSessionState& state, ManualDiagnosticEvent event, Sleeper& sleeper) {
    auto transaction = state.transaction.lock();
    if (!transaction) return false;
    auto lock_path = manual_diagnostics_lock_path();
    if (!lock_path) return false;
    auto lock = lock_manual_diagnostics_transaction(*lock_path, sleeper);
    if (!lock) return false;
    auto session = read_manual_diagnostic_session();
    if (!session) return false;
    if (!*session) {
        state.cache.reset();
        return false;
    }
    store_cached_manual_diagnostic_session(state.cache, std::move(**session));
    push_manual_diagnostic_event(*state.cache, std::move(event));
    return static_cast<bool>(write_manual_diagnostic_session(*state.cache, false));
}

}  // namespace

std::atomic<std::uint64_t>& manual_event_drop_count() {
    static auto* count = new std::atomic<std::uint64_t>{0};
    return *count;
}

bool is_protected_event_key(std::string_view key) {
    return key == "manual.start" || key == "validation.build" || key.starts_with("validation.case.");
}

ManualDiagnosticEvent build_manual_diagnostic_event(std::string_view key, std::string message,
                                                    const json::Value& details, const Clock& clock) {
    ManualDiagnosticEvent event;
    event.at = timestamp::format_record_time(clock.wall_now());
    event.key = std::string(key);
    event.message = std::move(message);
    event.details = diagnostic_redaction::redact_json_secrets(details);
    return event;
}

bool is_manual_diagnostics_active(const Clock& clock, Sleeper& sleeper) {
    auto& state = process_session_state();
    if (state.active.load()) return true;
    const std::uint64_t now = wall_clock_ms(clock);
    const std::uint64_t previous = state.last_check_ms.exchange(now);
    const std::uint64_t elapsed = now >= previous ? now - previous : 0;
    if (previous != 0 && elapsed < kActiveCheckEveryMs) return false;
    auto reloaded = current_manual_diagnostic_session(clock, sleeper);
    return reloaded && *reloaded;
}

void record_manual_diagnostic_event(std::string_view key, std::string message, const json::Value& details,
                                    const Clock& clock, Sleeper& sleeper) {
    if (!is_manual_diagnostics_active(clock, sleeper)) return;
    persist_manual_diagnostic_event(build_manual_diagnostic_event(key, std::move(message), details, clock), sleeper);
}

bool persist_manual_diagnostic_event(ManualDiagnosticEvent event, Sleeper& sleeper) {
    auto& state = process_session_state();
    bool written = false;
    try {
        auto recorder = state.recorder.lock();
        if (!recorder) return false;
        written = persist_under_recorder(state, std::move(event), sleeper);
    } catch (...) {
        // The fault left the recorder and the transaction poisoned: what they
        // guard may be half changed, so later persists refuse to touch it.
        written = false;
    }
    if (!written) state.active.store(false);
    return written;
}

void push_manual_diagnostic_event(ManualDiagnosticSession& session, ManualDiagnosticEvent event) {
    auto& events = session.events;
    if (events.size() >= kMaxSessionEvents) {
        auto first = std::find_if(events.begin(), events.end(),
                                  [](const ManualDiagnosticEvent& e) { return !is_protected_event_key(e.key); });
        if (first == events.end()) {
            events.erase(events.begin());
            manual_event_drop_count().fetch_add(1);
        } else {
            std::size_t removed = 0;
            auto kept = first;
            for (auto it = first; it != events.end(); ++it) {
                if (removed < kTrimmedEvents && !is_protected_event_key(it->key)) {
                    ++removed;
                    continue;
                }
                if (kept != it) *kept = std::move(*it);
                ++kept;
            }
            events.erase(kept, events.end());
            manual_event_drop_count().fetch_add(removed);
        }
    }
    events.push_back(std::move(event));
}

}  // namespace pyrrox::manual_diagnostics::store
