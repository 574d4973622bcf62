#include "services/recording/manual_diagnostics/event_recording.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <unordered_set>

#include "foundation/timestamp.h"
#include "services/recording/manual_diagnostics/session_identity.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "services/recording/redaction/free_text_redaction.h"
#include "services/recording/redaction/json_secret_redaction.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

constexpr std::string_view kRecorderPoisoned = "failed to lock manual diagnostic recorder";
constexpr std::string_view kPersistFault = "manual diagnostic event persist failed";
constexpr std::string_view kUnconfirmedSession =
    "manual diagnostic event not written: the session could not be reached since an earlier write failed";

// What this process knows to hold nothing it learned: the events it went
// over at its last append, by their time, key and message.
std::unordered_set<std::size_t>& clean_events() {
    static auto* events = new std::unordered_set<std::size_t>;
    return *events;
}

std::size_t event_print(const ManualDiagnosticEvent& event) {
    const std::hash<std::string> hash;
    return hash(event.at) ^ (hash(event.key) * 31) ^ (hash(event.message) * 1000003);
}

// Events written before this process learned of the node or the machine's
// addresses (a page's event before the first runtime snapshot) lose what it
// learned since, so the copies never keep it; so do the events the other
// process wrote meanwhile, which lose all this process learned (that
// process may not have learned it). Runs under the recorder; each text
// learned is taken out of the stored events once, when it is first seen
// here, and each event once, when it is first met, so an append costs one
// pass over the session for what is new, not one for every text learned so
// far. Every event built here since already lost all that was learned before it.
void redact_events_again_when_learned_more(ManualDiagnosticSession& session) {
    static LearnedMark redacted;
    const diagnostic_redaction::NodeIdentity added = learned_session_identity_since(redacted);
    const diagnostic_redaction::NodeIdentity all = learned_session_identity();
    std::unordered_set<std::size_t>& clean = clean_events();
    std::unordered_set<std::size_t> now_clean;
    for (auto& event : session.events) {
        const bool met = clean.contains(event_print(event));
        const diagnostic_redaction::NodeIdentity& take = met ? added : all;
        if (!take.empty()) {
            event.key = diagnostic_redaction::redact_node_identities(event.key, take, false);
            event.message = diagnostic_redaction::redact_node_identities(event.message, take, false);
            diagnostic_redaction::redact_node_identities_in(event.details, take, false);
        }
        now_clean.insert(event_print(event));
    }
    clean.swap(now_clean);
}

// Under the recorder: the transaction, the lock file, the read, the push and
// the write. A failed write takes the event out of the cache again, so it
// never lands later with a write of another event.
Result<bool> persist_under_recorder(ProcessSessionState& state, ManualDiagnosticEvent event, Sleeper& sleeper) {
    return with_session_transaction(sleeper, [&]() -> Result<bool> {
        auto session = read_manual_diagnostic_session();
        if (!session) return session.failure();
        if (!*session) {
            state.cache.reset();
            return false;
        }
        store_cached_manual_diagnostic_session(state.cache, std::move(**session));
        redact_events_again_when_learned_more(*state.cache);
        push_manual_diagnostic_event(*state.cache, std::move(event));
        if (auto written = write_manual_diagnostic_session(*state.cache, false); !written) {
            state.cache->events.pop_back();
            return written.failure();
        }
        return true;
    });
}

// The active check with its reason: a reload that failed, or a check skipped
// while an earlier write of this process failed, cannot tell "not recording".
Result<bool> active_for_recording(const Clock& clock, Sleeper& sleeper) {
    auto& state = process_session_state();
    if (state.active.load()) return true;
    const std::uint64_t now = wall_clock_ms(clock);
    const std::uint64_t previous = state.last_check_ms.exchange(now);
    const std::uint64_t elapsed = now >= previous ? now - previous : 0;
    if (previous != 0 && elapsed < kActiveCheckEveryMs) {
        if (state.unwritten.load()) return fail(std::string(kUnconfirmedSession));
        return false;
    }
    auto reloaded = current_manual_diagnostic_session(clock, sleeper);
    if (!reloaded) {
        state.unwritten.store(true);
        return reloaded.failure();
    }
    state.unwritten.store(false);
    return *reloaded;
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
    // The key and the message are the caller's text: redacted now as the
    // reports redact them, so a copy read while the session records holds
    // no more than a report of it.
    // What the details name of the node and the machine is learned first,
    // so that this event's copy holds none of it either.
    learn_session_identity(identity_in_details(details));
    const diagnostic_redaction::NodeIdentity identity = learned_session_identity();
    event.key = diagnostic_redaction::redact_node_identities(diagnostic_redaction::redact_free_text(key, false),
                                                             identity, false);
    event.message = diagnostic_redaction::redact_node_identities(
        diagnostic_redaction::redact_free_text(message, false), identity, false);
    event.details = diagnostic_redaction::redact_json_secrets(details);
    redact_recorded_details(event.details, identity);
    return event;
}

bool is_manual_diagnostics_active(const Clock& clock, Sleeper& sleeper) {
    auto active = active_for_recording(clock, sleeper);
    return active && *active;
}

void record_manual_diagnostic_event(std::string_view key, std::string message, const json::Value& details,
                                    const Clock& clock, Sleeper& sleeper) {
    (void)try_record_manual_diagnostic_event(key, std::move(message), details, clock, sleeper);
}

Result<bool> try_record_manual_diagnostic_event(std::string_view key, std::string message, const json::Value& details,
                                                const Clock& clock, Sleeper& sleeper) {
    auto active = active_for_recording(clock, sleeper);
    if (!active) {
        manual_event_drop_count().fetch_add(1);
        return active.failure();
    }
    if (!*active) return false;
    return try_persist_manual_diagnostic_event(build_manual_diagnostic_event(key, std::move(message), details, clock),
                                               sleeper);
}

bool persist_manual_diagnostic_event(ManualDiagnosticEvent event, Sleeper& sleeper) {
    auto written = try_persist_manual_diagnostic_event(std::move(event), sleeper);
    return written && *written;
}

Result<bool> try_persist_manual_diagnostic_event(ManualDiagnosticEvent event, Sleeper& sleeper) {
    auto& state = process_session_state();
    Result<bool> written = false;
    bool poisoned = false;
    try {
        auto recorder = state.recorder.lock();
        if (recorder) {
            written = persist_under_recorder(state, std::move(event), sleeper);
        } else {
            poisoned = true;
            written = fail(std::string(kRecorderPoisoned));
        }
    } catch (...) {
        // The fault left the recorder and the transaction poisoned: what they
        // guard may be half changed, so later persists refuse to touch it.
        written = fail(std::string(kPersistFault));
    }
    if (!written) {
        manual_event_drop_count().fetch_add(1);
        state.unwritten.store(true);
    } else {
        state.unwritten.store(false);
    }
    // A poisoned recorder leaves the flag as it is: every later event is
    // built, counted and discarded.
    if (!poisoned && !(written && *written)) state.active.store(false);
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
