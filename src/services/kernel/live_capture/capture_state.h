// The state one live capture shares between its worker thread, its log stream
// reader, its connections sampler and the manual session that made it: the
// capture object, the state behind its capture lock, the one counter of what
// limited the capture, and the one form of every time it stores.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/thread.h"

namespace pyrrox::kernel_live_capture {

// One live connection as the capture observed it. Paths, rule texts, unknown
// outbound tags and connection identities enter only as keyed digests. The
// first 22 fields are its written forms; the last two are never written.
struct LiveRoutingObservation {
    std::string source;  // "official-connections" or "official-logs"
    std::uint64_t segment_id = 0;
    std::string connection_key;
    std::optional<std::string> first_seen_at;
    std::optional<std::string> last_seen_at;
    std::optional<bool> started_before_capture;
    std::optional<std::string> exe_name;
    std::optional<std::string> process_path_hash;
    std::optional<std::string> parent_directory_hash;
    bool process_known = false;
    std::optional<std::string> destination_host;
    std::optional<std::uint16_t> target_port;
    std::string network = "unknown";
    std::string inbound_kind = "unknown";
    std::string observed_outlet = "unknown";
    std::vector<std::string> known_chains;
    std::vector<std::string> unknown_chain_hashes;
    std::string observed_rule_kind = "unknown";
    std::optional<std::string> rule_hash;
    std::optional<std::string> last_log_level;
    std::optional<std::string> error_class;
    bool correlation_limited = false;

    std::optional<std::uint64_t> last_active_duration_ms;  // set by the log reader only
    std::uint64_t retained_size = 0;  // bytes of the compact form when last retained
};

// The key of every keyed digest of one capture: a SHA-256 digest its creator makes.
using CaptureKey = std::array<std::uint8_t, 32>;

// Written only under the capture lock. Counters saturate at their maximum.
struct LiveCaptureState {
    CaptureKey capture_key{};
    std::deque<LiveRoutingObservation> rows;  // oldest first
    std::vector<std::string> excluded_endpoints;  // at most 128
    std::deque<std::string> excluded_log_keys;    // at most 512
    std::optional<std::string> started_at;
    std::optional<std::string> segment_identity_hash;
    std::optional<std::string> segment_started_at;
    std::optional<std::string> connections_last_success_at;
    std::optional<std::string> logs_last_received_at;
    std::uint64_t segment_count = 0;  // 0: no segment yet
    std::uint64_t retained_bytes = 0;
    std::uint64_t connections_sample_count = 0;
    std::uint64_t connections_accepted_rows = 0;
    std::uint64_t logs_received_count = 0;
    std::uint64_t logs_accepted_events = 0;
    std::uint64_t dropped_records = 0;
    std::uint64_t rejected_rows = 0;
    std::uint64_t excluded_rows = 0;
    std::uint64_t logs_unrecognized_events = 0;
    std::uint64_t logs_dropped_events = 0;
    // Reason to count, keys in byte order; written by note_capture_limitation only.
    std::map<std::string, std::uint64_t, std::less<>> limitations;
    bool transport_attached = false;
    bool stopped = false;

    std::string_view capture_key_bytes() const {
        return {reinterpret_cast<const char*>(capture_key.data()), capture_key.size()};
    }
};

// One capture, held by the manual session's slot, the worker thread and the
// log stream task; it lives as long as the last of them. The capture lock is a
// plain mutex: a holder that threw leaves no mark that stops the others, and
// the writers go on. The capture lock and the completion lock are never held
// together.
struct LiveCapture {
    const std::string report_id;
    const std::string live_capture_id;
    std::atomic<std::uint64_t> sample_revision{0};
    std::atomic<bool> stop_requested{false};

    std::mutex capture_lock;
    LiveCaptureState state;  // under capture_lock

    std::mutex completion_lock;
    std::condition_variable completion;
    bool finished = false;  // under completion_lock

    std::mutex worker_lock;
    std::optional<NamedThread> worker_handle;  // under worker_lock: "pyrrox-manual-core-observer"

    LiveCapture(std::string report, std::string capture_id) :
        report_id(std::move(report)), live_capture_id(std::move(capture_id)) {}
};

// A new capture: the creator's four fields set (the start time in the
// capture's time form, none when it is not a time), everything else empty.
std::shared_ptr<LiveCapture> make_live_capture(std::string report_id, std::string live_capture_id,
                                               const CaptureKey& capture_key, std::string_view started_at);

// Adds `by` to `counter`, staying at the maximum once there.
void saturating_add(std::uint64_t& counter, std::uint64_t by = 1);

// Counts one more `reason` (the caller holds the capture lock) and gives the
// new count: a known reason under its own text, any other text as
// "observation_limited"; "worker_stopped" and "waiting_for_log_event" count
// nothing and give none.
std::optional<std::uint64_t> note_capture_limitation(LiveCaptureState& state, std::string_view reason);

// The same instant in its own offset, written "+hh:mm" (never "Z") with 0, 3,
// 6 or 9 fraction digits, the fewest that keep every non-zero digit; none for
// a text over 64 bytes or one that is no RFC 3339 date-time.
std::optional<std::string> normalize_rfc3339_text(std::string_view text);

}  // namespace pyrrox::kernel_live_capture
