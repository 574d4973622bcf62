// The GUI process's one record of its local start-up: the readiness flags the
// startup gate decides on, the ring of the last 32 startup events that every
// start-up step appends to, and the small process-wide slots around it (the
// retry channel's sender, the profile notice for window builders, the nonce of
// the main window's startup view).
//
// The gate: until the shell start engages it (every process role but the GUI
// never does) `check_local_startup_ready` passes; once engaged it passes only
// when start-up ended "ready". A record is never cleared: resets and retries
// change the flags and keep the events.
//
// Runs are numbered: each reset starts a new run, and the end of a network
// phase counts only for the run that started it and only once, so a phase that
// outlived the coordinator's wait cannot change a later run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/json/record.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::local_startup {

inline constexpr std::uint32_t kLocalStartupSchemaVersion = 1;
inline constexpr std::size_t kStartupEventCapacity = 32;
inline constexpr std::size_t kStartupCodeMaxBytes = 96;
// What an event keeps of a stage or code outside the alphabet 0-9, a-z, "_".
inline constexpr std::string_view kStartupOperationFailed = "startup_operation_failed";
inline constexpr std::string_view kLocalStartupNotReady = "local_startup_not_ready";
inline constexpr std::string_view kProfileNoticePending = "cache_clear_startup_pending";
inline constexpr std::string_view kProfileNoticeLockFailed = "cache_clear_profile_lock_failed";

inline constexpr std::string_view kPhaseNotStarted = "notStarted";
inline constexpr std::string_view kPhasePreparing = "preparing";
inline constexpr std::string_view kPhaseRecovering = "recovering";
inline constexpr std::string_view kPhaseLimited = "limited";
inline constexpr std::string_view kPhaseReady = "ready";

struct StartupEvent : json::RecordForms<StartupEvent> {
    std::string stage;
    std::string code;
    std::uint64_t elapsed_ms = 0;

    bool operator==(const StartupEvent&) const = default;
    static const json::RecordSchema<StartupEvent>& schema();
};

// A copy of every field the record shows, taken under its lock. Its JSON form
// (nine keys in this order) is the status command's answer and the report's.
struct LocalStartupSnapshot : json::RecordForms<LocalStartupSnapshot> {
    std::uint32_t schema_version = kLocalStartupSchemaVersion;
    std::string app_version;
    std::string phase = std::string(kPhaseNotStarted);
    bool worker_active = false;
    bool profile_ready = false;
    bool network_finished = false;
    bool network_requests_allowed = false;
    bool can_retry = false;
    std::vector<StartupEvent> events;  // oldest first

    bool operator==(const LocalStartupSnapshot&) const = default;
    static const json::RecordSchema<LocalStartupSnapshot>& schema();
};

// A step's duration as whole milliseconds, saturating at the largest 64-bit value.
std::uint64_t saturating_elapsed_ms(std::uint64_t seconds, std::uint32_t nanoseconds);

// Appends one event (the oldest dropped past 32), then wakes the report writer
// after the lock is released. Never fails: a stage or code outside the
// alphabet (a code also when empty or over 96 bytes) is kept as
// "startup_operation_failed".
void record_startup_event(std::string_view stage, std::string_view code, std::chrono::nanoseconds elapsed);
void record_startup_event(std::string_view stage, std::string_view code, std::uint64_t seconds,
                          std::uint32_t nanoseconds);

LocalStartupSnapshot snapshot_local_startup_status();

// Compact JSON of a snapshot (the commands' answer).
std::string serialize_local_startup_status(const LocalStartupSnapshot& snapshot);
// Two-space layout, no final line feed.
Result<std::string> encode_local_startup_status(const LocalStartupSnapshot& snapshot);

// The gate, engaged once by the GUI's shell start before anything else runs.
void engage_local_startup_gate();
// Success, or "local_startup_not_ready". No side effect.
Result<void> check_local_startup_ready();

// For a caller that may wait for start-up: decided under the status lock,
// `ready` when the gate passes, `still_working` while the start-up work is
// active, `refused` once it ended without being ready. No side effect.
enum class StartupWaitDecision { ready, still_working, refused };
StartupWaitDecision decide_startup_wait();

// A new run: "preparing", a worker active, every other flag false; the events
// stay. Gives the run's number.
std::uint64_t reset_local_startup_status();
std::uint64_t current_local_startup_run();

// The end of the network phase of the current run, at most once per run:
// network finished, requests allowed or not, the label recomputed, the report
// writer woken. False (nothing changed) for an older run or a second end.
bool finish_startup_network_phase(bool network_requests_allowed);
bool finish_startup_network_phase_of_run(std::uint64_t run, bool network_requests_allowed);

// The coordinator's publication of its cache-clear step: worker finished,
// succeeded or not, the label recomputed, the report writer woken.
void publish_startup_worker_result(bool succeeded);

// The startup view's readiness: the main window shown and its view acknowledged.
void set_startup_profile_ready(bool ready);

// The retry channel: one pending message at most. Closing it ends the
// coordinator's wait.
class StartupRetryChannel {
public:
    // False when a message is pending already or the channel is closed.
    bool try_send();
    // Waits for a message: true when one was taken, false once closed.
    bool receive();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool closed_ = false;
};

// The sender's set-once slot; false when it was set already.
bool set_local_startup_retry_sender(std::shared_ptr<StartupRetryChannel> channel);

// Takes a retry when one is possible (no worker active, a retry allowed, the
// sender set and the channel free): the status then reads "preparing" with a
// worker active. In every case a snapshot taken under the same lock hold.
LocalStartupSnapshot request_local_startup_retry();

// Which WebView2 profile this start uses, for window builders.
struct ProfileNoticePending {};
struct ProfileNoticeFailed {
    std::string code;
};
struct ProfileNoticeDefault {};
struct ProfileNoticeDataDirectory {
    platform::Path path;
    std::uint8_t flag = 0;
};
using StartupProfileNotice =
    std::variant<ProfileNoticePending, ProfileNoticeFailed, ProfileNoticeDefault, ProfileNoticeDataDirectory>;

void set_startup_gate_notice(StartupProfileNotice notice);
// The chosen profile: none for the default one, else its folder and flag byte;
// "cache_clear_startup_pending" before a decision, a failed start-up's code,
// or "cache_clear_profile_lock_failed" when the notice's lock is broken.
Result<std::optional<ProfileNoticeDataDirectory>> read_startup_gate_notice();

// The nonce the startup view gave the main window's page; acknowledging needs
// the same bytes from the window "main". A new nonce belongs to a new main
// window: the acknowledgement is cleared with it.
void set_startup_view_nonce(std::optional<std::string> nonce);
void clear_startup_view_acknowledged();
// Raises `startup_view_acknowledged` for the window "main" with the current
// nonce; true when it did. Never lowers it.
bool acknowledge_startup_view(std::string_view window_label, const std::optional<std::string>& view_nonce);
bool startup_view_acknowledged();

}  // namespace pyrrox::local_startup
