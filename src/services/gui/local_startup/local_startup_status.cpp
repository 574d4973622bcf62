/*
 * Keeps the process's start-up record and derives from it the phase label, the gate's answer and
 * the snapshots that are serialized. A run begins with a reset, which returns its number; the
 * network phase and the worker then report their ends in either order, and the label is worked out
 * again at each. New events and reported ends wake the report writer once the record's lock is
 * released. The retry channel's slot shares the record's mutex, while the profile notice and the
 * view nonce have locks of their own.
 */
#include "services/gui/local_startup/local_startup_status.h"

#include <deque>
#include <limits>

#include "foundation/build_info.h"
#include "foundation/guarded_value.h"
#include "services/gui/local_startup/startup_report.h"

namespace pyrrox::local_startup {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<StartupEvent>& StartupEvent::schema() {
    using S = StartupEvent;
    // Built on first use and never freed, so the reference handed out stays good while the process
    // ends.
    static const auto& s = *new json::RecordSchema<S>("StartupEvent", {
        field<&S::stage, kind::Text>("stage", Absence::Required),
        field<&S::code, kind::Text>("code", Absence::Required),
        field<&S::elapsed_ms, kind::U64>("elapsedMs", Absence::Required),
    });
    return s;
}

const json::RecordSchema<LocalStartupSnapshot>& LocalStartupSnapshot::schema() {
    using S = LocalStartupSnapshot;
    static const auto& s = *new json::RecordSchema<S>("LocalStartupStatus", {
        field<&S::schema_version, kind::U32>("schemaVersion", Absence::Required),
        field<&S::app_version, kind::Text>("appVersion", Absence::Required),
        field<&S::phase, kind::Text>("phase", Absence::Required),
        field<&S::worker_active, kind::Bool>("workerActive", Absence::Required),
        field<&S::profile_ready, kind::Bool>("profileReady", Absence::Required),
        field<&S::network_finished, kind::Bool>("networkFinished", Absence::Required),
        field<&S::network_requests_allowed, kind::Bool>("networkRequestsAllowed", Absence::Required),
        field<&S::can_retry, kind::Bool>("canRetry", Absence::Required),
        field<&S::events, kind::List<kind::Record<StartupEvent>>>("events", Absence::Required),
    });
    return s;
}

namespace {

// The record behind its one mutex. The mutex is a plain one: a holder only
// copies or assigns, and start-up must never stop on a broken lock.
struct StartupStatusRecord {
    std::string phase = std::string(kPhaseNotStarted);
    bool worker_active = false;
    bool profile_ready = false;
    bool network_finished = false;
    bool network_requests_allowed = false;
    bool can_retry = false;
    // Oldest first and at most kStartupEventCapacity long. A reset leaves the list alone, so
    // events of earlier runs stay in the snapshot.
    std::deque<StartupEvent> events;
    // The gate's own flags, never shown.
    bool gate_engaged = false;
    // Kept apart from worker_active, which stays true after the worker has finished for as long as
    // the network phase is open.
    bool worker_finished = false;
    bool worker_succeeded = false;
    // Raised by each reset; a network end that carries an older number is turned away.
    std::uint64_t run = 0;
};

// The process-wide slots are never destroyed: threads nobody joins (the
// report writer, a network phase past the coordinator's wait) may still use
// them while the process ends.
std::mutex& startup_status_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

StartupStatusRecord& startup_status_record() {
    static auto* record = new StartupStatusRecord;
    return *record;
}

// Digits, lower-case ASCII letters and underscore pass, and so does empty text: a caller that
// minds must test for it.
bool startup_text_allowed(std::string_view text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

// The caller holds the lock; the result is a full copy and can be used after the lock is gone.
LocalStartupSnapshot snapshot_of(const StartupStatusRecord& record) {
    LocalStartupSnapshot snapshot;
    snapshot.app_version = std::string(build_info::kVersion);
    snapshot.phase = record.phase;
    snapshot.worker_active = record.worker_active;
    snapshot.profile_ready = record.profile_ready;
    snapshot.network_finished = record.network_finished;
    snapshot.network_requests_allowed = record.network_requests_allowed;
    snapshot.can_retry = record.can_retry;
    snapshot.events.assign(record.events.begin(), record.events.end());
    return snapshot;
}

// The label from the flags; the caller holds the lock.
void refresh_startup_readiness_label(StartupStatusRecord& record) {
    // Both ends must be in. With the network finished and the worker still running, the phase is
    // recovering and no retry is offered; once both are in, a single false flag, say
    // profile_ready, gives limited with can_retry set.
    const bool done = record.network_finished && record.worker_finished;
    const bool all_good =
        done && record.profile_ready && record.worker_succeeded && record.network_requests_allowed;
    record.phase = std::string(all_good ? kPhaseReady : done ? kPhaseLimited : kPhaseRecovering);
    record.worker_active = !done;
    record.can_retry = done && !all_good;
}

// Guarded by startup_status_mutex, and empty until a sender is registered.
std::shared_ptr<StartupRetryChannel>& retry_sender_slot() {
    static auto* sender = new std::shared_ptr<StartupRetryChannel>;
    return *sender;
}

// Starts as pending, so a reader that comes before the first notice gets the pending code and not
// an empty success.
GuardedValue<StartupProfileNotice>& profile_notice_slot() {
    static auto* notice = new GuardedValue<StartupProfileNotice>(StartupProfileNotice{ProfileNoticePending{}});
    return *notice;
}

// The acknowledgement belongs to the nonce held beside it, so both change under the one mutex.
struct StartupViewSlot {
    std::mutex mutex;
    std::optional<std::string> nonce;
    bool acknowledged = false;
};

StartupViewSlot& startup_view_slot() {
    static auto* slot = new StartupViewSlot;
    return *slot;
}

}  // namespace

// Parts of a millisecond are dropped: 2 seconds and 345'678'901 nanoseconds give 2345.
std::uint64_t saturating_elapsed_ms(std::uint64_t seconds, std::uint32_t nanoseconds) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t extra = nanoseconds / 1'000'000u;
    // Tested by division before anything is multiplied, so neither the product nor the sum can
    // wrap; a larger time sticks at the maximum.
    if (seconds > (kMax - extra) / 1000u) return kMax;
    return seconds * 1000u + extra;
}

void record_startup_event(std::string_view stage, std::string_view code, std::uint64_t seconds,
                          std::uint32_t nanoseconds) {
    StartupEvent event;
    // Text that breaks the rule is replaced whole, never trimmed, so no part of it reaches the
    // report. The stage is held to the alphabet alone, the code also to being non-empty and within
    // kStartupCodeMaxBytes.
    event.stage = startup_text_allowed(stage) ? std::string(stage) : std::string(kStartupOperationFailed);
    const bool code_ok = !code.empty() && code.size() <= kStartupCodeMaxBytes && startup_text_allowed(code);
    event.code = code_ok ? std::string(code) : std::string(kStartupOperationFailed);
    event.elapsed_ms = saturating_elapsed_ms(seconds, nanoseconds);
    {
        std::lock_guard lock(startup_status_mutex());
        auto& events = startup_status_record().events;
        while (events.size() >= kStartupEventCapacity) events.pop_front();
        events.push_back(std::move(event));
    }
    // Called after the block above has released the mutex, so the woken writer does not run into a
    // lock still held here.
    wake_startup_report_writer();
}

void record_startup_event(std::string_view stage, std::string_view code, std::chrono::nanoseconds elapsed) {
    // A negative duration counts as zero; cast as it is, it would become a huge one. 1'234'567'890
    // ns splits into 1 s and 234'567'890 ns, recorded as 1234 ms.
    const auto count = elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0u;
    record_startup_event(stage, code, count / 1'000'000'000u, static_cast<std::uint32_t>(count % 1'000'000'000u));
}

LocalStartupSnapshot snapshot_local_startup_status() {
    // One hold of the lock covers all the fields, so a snapshot cannot mix the states before and
    // after a change.
    std::lock_guard lock(startup_status_mutex());
    return snapshot_of(startup_status_record());
}

std::string serialize_local_startup_status(const LocalStartupSnapshot& snapshot) { return snapshot.serialize(); }

Result<std::string> encode_local_startup_status(const LocalStartupSnapshot& snapshot) {
    return snapshot.serialize_pretty();
}

// Until this is called the gate lets everything pass; a reset leaves it engaged.
void engage_local_startup_gate() {
    std::lock_guard lock(startup_status_mutex());
    startup_status_record().gate_engaged = true;
}

namespace {

// The gate's rule; the caller holds the lock.
bool gate_passes(const StartupStatusRecord& record) {
    if (!record.gate_engaged) return true;
    // The flags are tested beside the phase because they can change without it:
    // set_startup_profile_ready(false) closes the gate while the phase still reads ready.
    return !record.worker_active && record.profile_ready && record.network_finished &&
           record.network_requests_allowed && record.phase == kPhaseReady;
}

}  // namespace

Result<void> check_local_startup_ready() {
    std::lock_guard lock(startup_status_mutex());
    if (gate_passes(startup_status_record())) return success();
    return fail(std::string(kLocalStartupNotReady));
}

StartupWaitDecision decide_startup_wait() {
    std::lock_guard lock(startup_status_mutex());
    const auto& record = startup_status_record();
    if (gate_passes(record)) return StartupWaitDecision::ready;
    // An active worker means an end is still to be reported, so waiting can help. Without one,
    // after a limited outcome or before the first run, the answer is a refusal.
    return record.worker_active ? StartupWaitDecision::still_working : StartupWaitDecision::refused;
}

// Both ends and their outcomes are cleared together, so nothing reported for the previous run can
// count towards this one. The returned number is what finish_startup_network_phase_of_run must be
// given.
std::uint64_t reset_local_startup_status() {
    std::lock_guard lock(startup_status_mutex());
    auto& record = startup_status_record();
    record.phase = std::string(kPhasePreparing);
    record.worker_active = true;
    record.profile_ready = false;
    record.network_finished = false;
    record.network_requests_allowed = false;
    record.can_retry = false;
    record.worker_finished = false;
    record.worker_succeeded = false;
    // The first run is number 1; 0 means that no reset has happened yet.
    return ++record.run;
}

std::uint64_t current_local_startup_run() {
    std::lock_guard lock(startup_status_mutex());
    return startup_status_record().run;
}

bool finish_startup_network_phase_of_run(std::uint64_t run, bool network_requests_allowed) {
    {
        std::lock_guard lock(startup_status_mutex());
        auto& record = startup_status_record();
        // If run 1's network phase ends after a reset has begun run 2, it changes nothing and
        // wakes nobody. Within a run the first end stands, and a second one cannot alter whether
        // requests are allowed.
        if (record.run != run || record.network_finished) return false;
        record.network_finished = true;
        record.network_requests_allowed = network_requests_allowed;
        refresh_startup_readiness_label(record);
    }
    wake_startup_report_writer();
    return true;
}

bool finish_startup_network_phase(bool network_requests_allowed) {
    // The number is read under a lock of its own, released before the call takes the same mutex
    // again. A reset in between makes the number stale, and the answer is then false.
    return finish_startup_network_phase_of_run(current_local_startup_run(), network_requests_allowed);
}

// Carries no run number: the result counts for the run that is current, and a later call replaces
// an earlier one. A worker therefore has to publish before the next reset.
void publish_startup_worker_result(bool succeeded) {
    {
        std::lock_guard lock(startup_status_mutex());
        auto& record = startup_status_record();
        record.worker_finished = true;
        record.worker_succeeded = succeeded;
        refresh_startup_readiness_label(record);
    }
    wake_startup_report_writer();
}

// Does not work the label out again, so the flag must be set before the later of the two ends to
// count towards the ready phase.
void set_startup_profile_ready(bool ready) {
    std::lock_guard lock(startup_status_mutex());
    startup_status_record().profile_ready = ready;
}

bool StartupRetryChannel::try_send() {
    std::lock_guard lock(mutex_);
    // The channel holds one request at most: a second is refused until receive has taken the
    // first, and after close all are.
    if (pending_ || closed_) return false;
    pending_ = true;
    changed_.notify_all();
    return true;
}

bool StartupRetryChannel::receive() {
    std::unique_lock lock(mutex_);
    // The condition also covers a request or a close that came before the wait began, which no
    // later notification would announce.
    changed_.wait(lock, [&] { return pending_ || closed_; });
    // A request still pending when the channel closes is delivered first; false means closed with
    // nothing left.
    if (!pending_) return false;
    pending_ = false;
    return true;
}

void StartupRetryChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool set_local_startup_retry_sender(std::shared_ptr<StartupRetryChannel> channel) {
    std::lock_guard lock(startup_status_mutex());
    auto& slot = retry_sender_slot();
    // The first channel registered stays; later ones are refused and the slot is not touched.
    if (slot) return false;
    slot = std::move(channel);
    return true;
}

LocalStartupSnapshot request_local_startup_retry() {
    std::lock_guard lock(startup_status_mutex());
    auto& record = startup_status_record();
    auto& sender = retry_sender_slot();
    // Sending comes last in the chain, so no request goes out unless the record allows a retry.
    // The channel's mutex is taken inside the record's here; the channel's own methods never take
    // the record's, which keeps the order one-way.
    if (!record.worker_active && record.can_retry && sender && sender->try_send()) {
        // Marked active under the same lock, before the receiver has reset anything, so a second
        // request arriving meanwhile is not sent. The run number stays as it is until that reset.
        record.worker_active = true;
        record.can_retry = false;
        record.phase = std::string(kPhasePreparing);
    }
    // Returned whether or not a request was sent; the caller tells by the phase and flags.
    return snapshot_of(record);
}

void set_startup_gate_notice(StartupProfileNotice notice) {
    // A broken lock keeps what it holds: the readers answer that it is broken.
    if (auto held = profile_notice_slot().lock()) **held = std::move(notice);
}

Result<std::optional<ProfileNoticeDataDirectory>> read_startup_gate_notice() {
    auto held = profile_notice_slot().lock();
    if (!held) return fail(std::string(kProfileNoticeLockFailed));
    const auto& notice = **held;
    if (std::holds_alternative<ProfileNoticePending>(notice)) return fail(std::string(kProfileNoticePending));
    if (const auto* failed = std::get_if<ProfileNoticeFailed>(&notice)) return fail(failed->code);
    if (const auto* folder = std::get_if<ProfileNoticeDataDirectory>(&notice)) {
        return std::optional<ProfileNoticeDataDirectory>(*folder);
    }
    // A notice that is neither pending, failed nor a data directory is a success with nothing to
    // show.
    return std::optional<ProfileNoticeDataDirectory>();
}

void set_startup_view_nonce(std::optional<std::string> nonce) {
    auto& slot = startup_view_slot();
    std::lock_guard lock(slot.mutex);
    slot.nonce = std::move(nonce);
    // A new nonce, or none, voids the acknowledgement given for the one before.
    slot.acknowledged = false;
}

// The nonce stays, so the same view can acknowledge again.
void clear_startup_view_acknowledged() {
    auto& slot = startup_view_slot();
    std::lock_guard lock(slot.mutex);
    slot.acknowledged = false;
}

bool acknowledge_startup_view(std::string_view window_label, const std::optional<std::string>& view_nonce) {
    if (window_label != "main" || !view_nonce) return false;
    auto& slot = startup_view_slot();
    std::lock_guard lock(slot.mutex);
    // While no nonce is set, nothing can acknowledge. A mismatch returns false but leaves an
    // acknowledgement already given in place.
    if (!slot.nonce || *slot.nonce != *view_nonce) return false;
    slot.acknowledged = true;
    return true;
}

bool startup_view_acknowledged() {
    auto& slot = startup_view_slot();
    std::lock_guard lock(slot.mutex);
    return slot.acknowledged;
}

}  // namespace pyrrox::local_startup
