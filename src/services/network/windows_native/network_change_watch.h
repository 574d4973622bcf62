// The network change watch: the system's interface, address, route, WLAN and
// suspend/resume notifications become a small, bounded, ordered stream of
// events and a change-pending flag that the runtime host polls. Callbacks run
// on the system's threads and never wait: a busy queue drops the event and
// counts it; bursts of identical IP Helper notifications fold into one event
// with a count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/poisonable_mutex.h"
#include "platform/ip_helper.h"

namespace pyrrox::windows_native {

inline constexpr std::size_t kIpChangeQueueCapacity = 96;
inline constexpr std::size_t kOtherQueueCapacity = 24;
inline constexpr std::size_t kLimitedQueueCapacity = 8;
inline constexpr std::chrono::seconds kBaseRefreshInterval{5};
inline constexpr std::string_view kWatchThreadName = "pyrrox-network-change-watch";

struct NetworkChangeEvent {
    std::string source;
    std::string change_type;
    std::optional<std::uint64_t> notification_code;
    std::optional<std::string> interface_guid_hash;
    std::string observed_at;
    std::uint64_t monotonic_elapsed_ms = 0;
    std::string observability = "full";
    std::optional<std::string> error_class;
    std::uint64_t occurrence_count = 1;
    std::optional<std::string> last_observed_at;
    std::optional<std::uint64_t> last_monotonic_elapsed_ms;
    std::uint64_t sequence = 0;  // orders events across queues; never written

    // The form the runtime host writes: the count only when not 1, the "last"
    // fields only when present.
    json::Value to_value() const;
};

// The builders take the times from `clock`; the first event built in the
// process fixes the monotonic base.
NetworkChangeEvent make_ip_change_event(const std::string& source, std::uint32_t notification_type,
                                        const Clock& clock = system_clock());
NetworkChangeEvent make_watch_registration_failed_event(const std::string& source, const std::string& error_class,
                                                        const Clock& clock = system_clock());
// A WLAN notification of the ACM source; nothing without data or of another source.
std::optional<NetworkChangeEvent> make_wlan_event(std::uint32_t source_flags, std::uint32_t code,
                                                  const platform::net::Guid& interface_guid,
                                                  const Clock& clock = system_clock());
NetworkChangeEvent make_power_event(std::uint32_t power_broadcast_type, const Clock& clock = system_clock());
std::string wlan_code_name(std::uint32_t code);

struct NetworkChangeDrain {
    std::vector<NetworkChangeEvent> events;  // in sequence order
    std::uint64_t dropped_occurrences = 0;
};

enum class WatchQueue { IpChange, Other, Limited };

// The watch state (`NetworkChangeHub`): three bounded queues, the sequence,
// the drop count, the pending flag (set at the start, so the first refresh
// check is due) and the instant of the last base-network refresh.
class NetworkChangeHub {
public:
    explicit NetworkChangeHub(const Clock& clock = system_clock());
    NetworkChangeHub(const NetworkChangeHub&) = delete;
    NetworkChangeHub& operator=(const NetworkChangeHub&) = delete;

    // Never waits: the queue's lock is tried once.
    void deliver(NetworkChangeEvent event);
    // The host's drain: each queue under its lock in turn (waiting for it).
    NetworkChangeDrain drain();
    // Due when a delivery came since the last check or 5 whole seconds have passed.
    bool base_refresh_due();

    static WatchQueue queue_for(const NetworkChangeEvent& event);
    // Holds one queue's lock as the drain does, for as long as the guard lives.
    std::optional<PoisonableMutex::Guard> hold_queue(WatchQueue which);

private:
    struct Queue {
        PoisonableMutex mutex;
        std::deque<NetworkChangeEvent> events;
        std::size_t capacity = 0;
        bool coalescing = false;
    };
    Queue& queue(WatchQueue which);
    void add_dropped(std::uint64_t occurrences);

    const Clock& clock_;
    Queue ip_change_;
    Queue other_;
    Queue limited_;
    std::atomic<std::uint64_t> next_sequence_{0};
    std::atomic<std::uint64_t> dropped_occurrences_{0};
    std::atomic<bool> change_pending_{true};
    std::mutex refresh_mutex_;
    std::chrono::steady_clock::time_point last_base_refresh_;
};

// Registers the IP Helper (interface, unicast, route; both families), WLAN (ACM
// only) and suspend/resume callbacks, all delivering to `hub`. A failed IP
// Helper registration delivers its limited event and ends the registration
// there; a failed WLAN or power registration delivers its event and goes on.
void register_network_change_callbacks(NetworkChangeHub& hub);

// The process's watch, started on first use: a detached thread named
// "pyrrox-network-change-watch" registers the callbacks and then parks.
NetworkChangeHub& network_change_watch();

}  // namespace pyrrox::windows_native
