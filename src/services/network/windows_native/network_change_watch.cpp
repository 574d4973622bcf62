#include "services/network/windows_native/network_change_watch.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <thread>

#include "foundation/timestamp.h"
#include "platform/power.h"
#include "platform/threads.h"
#include "platform/wlan.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

namespace pyrrox::windows_native {

namespace {

namespace net = platform::net;
using namespace std::chrono_literals;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// The process-wide monotonic base, fixed by the first event built.
std::chrono::steady_clock::time_point watch_clock_base(const Clock& clock) {
    static const std::chrono::steady_clock::time_point base = clock.steady_now();
    return base;
}

void stamp(NetworkChangeEvent& event, const Clock& clock) {
    const auto base = watch_clock_base(clock);
    const auto now = clock.steady_now();
    event.observed_at = timestamp::format_rfc3339_utc(clock.wall_now());
    event.monotonic_elapsed_ms =
        now <= base ? 0
                    : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - base).count());
}

bool same_event(const NetworkChangeEvent& a, const NetworkChangeEvent& b) {
    return a.source == b.source && a.change_type == b.change_type && a.notification_code == b.notification_code &&
           a.interface_guid_hash == b.interface_guid_hash && a.observability == b.observability &&
           a.error_class == b.error_class;
}

// The callbacks: the context is the hub they deliver to.
void on_ip_interface_change(void* context, const net::MibIpinterfaceRow*, std::uint32_t type) {
    static_cast<NetworkChangeHub*>(context)->deliver(make_ip_change_event("ip-interface", type));
}
void on_unicast_address_change(void* context, const net::MibUnicastIpAddressRow*, std::uint32_t type) {
    static_cast<NetworkChangeHub*>(context)->deliver(make_ip_change_event("unicast-address", type));
}
void on_route_change(void* context, const net::MibIpforwardRow2*, std::uint32_t type) {
    static_cast<NetworkChangeHub*>(context)->deliver(make_ip_change_event("route", type));
}
void on_wlan_notification(const platform::wlan::NotificationData* data, void* context) {
    if (data == nullptr) return;
    auto event = make_wlan_event(data->notification_source, data->notification_code, data->interface_guid);
    if (event) static_cast<NetworkChangeHub*>(context)->deliver(std::move(*event));
}
std::uint32_t on_power_suspend_resume(void* context, std::uint32_t type, void*) {
    static_cast<NetworkChangeHub*>(context)->deliver(make_power_event(type));
    return 0;
}

}  // namespace

json::Value NetworkChangeEvent::to_value() const {
    json::Value out = {{"source", source},
                       {"changeType", change_type},
                       {"notificationCode", json::or_null(notification_code)},
                       {"interfaceGuidHash", json::or_null(interface_guid_hash)},
                       {"observedAt", observed_at},
                       {"monotonicElapsedMs", monotonic_elapsed_ms},
                       {"observability", observability},
                       {"errorClass", json::or_null(error_class)}};
    if (occurrence_count != 1) out["occurrenceCount"] = occurrence_count;
    if (last_observed_at) out["lastObservedAt"] = *last_observed_at;
    if (last_monotonic_elapsed_ms) out["lastMonotonicElapsedMs"] = *last_monotonic_elapsed_ms;
    return out;
}

NetworkChangeEvent make_ip_change_event(const std::string& source, std::uint32_t notification_type,
                                        const Clock& clock) {
    NetworkChangeEvent event;
    event.source = source;
    event.change_type = "change";
    event.notification_code = notification_type;
    stamp(event, clock);
    return event;
}

NetworkChangeEvent make_watch_registration_failed_event(const std::string& source, const std::string& error_class,
                                                        const Clock& clock) {
    NetworkChangeEvent event;
    event.source = source;
    event.change_type = "registration-failed";
    event.observability = "limited";
    event.error_class = error_class;
    stamp(event, clock);
    return event;
}

std::string wlan_code_name(std::uint32_t code) {
    switch (code) {
    case 0: return "source-start";
    case 9: return "connection-start";
    case 10: return "connection-complete";
    case 13: return "interface-arrival";
    case 14: return "interface-removal";
    case 20: return "disconnecting";
    case 21: return "disconnected";
    case 27: return "operational-state-change";
    default: return "other";
    }
}

std::optional<NetworkChangeEvent> make_wlan_event(std::uint32_t source_flags, std::uint32_t code,
                                                  const net::Guid& interface_guid, const Clock& clock) {
    if ((source_flags & platform::wlan::kNotificationSourceAcm) == 0) return std::nullopt;
    NetworkChangeEvent event;
    event.source = "wlan-notification";
    event.change_type = wlan_code_name(code);
    event.notification_code = code;
    event.interface_guid_hash = windows_tun_recovery::guid_fingerprint(interface_guid);
    stamp(event, clock);
    return event;
}

NetworkChangeEvent make_power_event(std::uint32_t power_broadcast_type, const Clock& clock) {
    NetworkChangeEvent event;
    event.source = "suspend-resume";
    event.change_type = "power-change";
    event.notification_code = power_broadcast_type;
    stamp(event, clock);
    return event;
}

NetworkChangeHub::NetworkChangeHub(const Clock& clock) : clock_(clock), last_base_refresh_(clock.steady_now()) {
    ip_change_.capacity = kIpChangeQueueCapacity;
    ip_change_.coalescing = true;
    other_.capacity = kOtherQueueCapacity;
    limited_.capacity = kLimitedQueueCapacity;
    limited_.coalescing = true;
}

NetworkChangeHub::Queue& NetworkChangeHub::queue(WatchQueue which) {
    switch (which) {
    case WatchQueue::IpChange: return ip_change_;
    case WatchQueue::Other: return other_;
    case WatchQueue::Limited: break;
    }
    return limited_;
}

WatchQueue NetworkChangeHub::queue_for(const NetworkChangeEvent& event) {
    const std::string_view source = event.source;
    if ((source.size() >= 13 && source.ends_with("-registration")) || event.observability == "limited") {
        return WatchQueue::Limited;
    }
    if (source == "route" || source == "unicast-address" || source == "ip-interface") return WatchQueue::IpChange;
    return WatchQueue::Other;
}

std::optional<PoisonableMutex::Guard> NetworkChangeHub::hold_queue(WatchQueue which) {
    return queue(which).mutex.lock();
}

void NetworkChangeHub::add_dropped(std::uint64_t occurrences) {
    auto current = dropped_occurrences_.load();
    while (!dropped_occurrences_.compare_exchange_weak(current, saturating_add(current, occurrences))) {
    }
}

void NetworkChangeHub::deliver(NetworkChangeEvent event) {
    change_pending_.store(true);
    Queue& q = queue(queue_for(event));
    auto held = q.mutex.try_lock();  // busy or abandoned: the event is lost, and counted
    if (!held) {
        add_dropped(event.occurrence_count);
        return;
    }
    if (q.coalescing) {
        for (auto& queued : q.events) {
            if (!same_event(queued, event)) continue;
            queued.occurrence_count = saturating_add(queued.occurrence_count, event.occurrence_count);
            queued.last_observed_at = event.observed_at;
            queued.last_monotonic_elapsed_ms = event.monotonic_elapsed_ms;
            return;
        }
    }
    if (q.events.size() >= q.capacity) {
        add_dropped(q.events.front().occurrence_count);
        q.events.pop_front();
    }
    event.sequence = next_sequence_.fetch_add(1);
    q.events.push_back(std::move(event));
}

NetworkChangeDrain NetworkChangeHub::drain() {
    NetworkChangeDrain out;
    for (WatchQueue which : {WatchQueue::IpChange, WatchQueue::Other, WatchQueue::Limited}) {
        Queue& q = queue(which);
        auto held = q.mutex.lock();
        if (!held) {
            auto event = make_watch_registration_failed_event("network-watch-registration", "event-queue-unavailable",
                                                              clock_);
            event.sequence = next_sequence_.fetch_add(1);
            out.events.push_back(std::move(event));
            continue;
        }
        std::move(q.events.begin(), q.events.end(), std::back_inserter(out.events));
        q.events.clear();
    }
    std::stable_sort(out.events.begin(), out.events.end(),
                     [](const NetworkChangeEvent& a, const NetworkChangeEvent& b) { return a.sequence < b.sequence; });
    out.dropped_occurrences = dropped_occurrences_.exchange(0);
    return out;
}

bool NetworkChangeHub::base_refresh_due() {
    const bool pending = change_pending_.exchange(false);
    std::lock_guard lock(refresh_mutex_);
    const auto now = clock_.steady_now();
    const bool due = pending || (now > last_base_refresh_ && now - last_base_refresh_ >= kBaseRefreshInterval);
    if (due) last_base_refresh_ = now;
    return due;
}

void register_network_change_callbacks(NetworkChangeHub& hub) {
    net::NotificationHandle handle{};
    const bool ip_helper = net::notify_ip_interface_change(net::kAfUnspec, on_ip_interface_change, &hub, false,
                                                           &handle) == 0 &&
                           net::notify_unicast_ip_address_change(net::kAfUnspec, on_unicast_address_change, &hub,
                                                                 false, &handle) == 0 &&
                           net::notify_route_change2(net::kAfUnspec, on_route_change, &hub, false, &handle) == 0;
    if (!ip_helper) {
        hub.deliver(make_watch_registration_failed_event("network-watch-registration", "ip-helper-registration-failed"));
        return;
    }
    std::uint32_t negotiated = 0;
    platform::wlan::Handle wlan = nullptr;
    if (platform::wlan::open_handle(2, &negotiated, &wlan) != 0 || wlan == nullptr ||
        platform::wlan::register_notification(wlan, platform::wlan::kNotificationSourceAcm, false,
                                              on_wlan_notification, &hub) != 0) {
        hub.deliver(make_watch_registration_failed_event("wlan-registration", "wlan-api-unavailable"));
    }
    platform::power::Handle power = nullptr;
    if (platform::power::register_suspend_resume_notification(on_power_suspend_resume, &hub, &power) != 0) {
        hub.deliver(
            make_watch_registration_failed_event("suspend-resume-registration", "power-notification-unavailable"));
    }
}

NetworkChangeHub& network_change_watch() {
    // Created once and never destroyed: callbacks of the system may still arrive at exit.
    static NetworkChangeHub* const hub = [] {
        auto* created = new NetworkChangeHub();
        try {
            std::thread([created] {
                platform::set_current_thread_name(kWatchThreadName);
                register_network_change_callbacks(*created);
                // Parked for the life of the process: no registration is ever cancelled.
                std::mutex parked;
                std::condition_variable never;
                std::unique_lock lock(parked);
                never.wait(lock, [] { return false; });
            }).detach();
        } catch (const std::system_error&) {
            // No watch thread: no events, the host's periodic refresh still runs.
        }
        return created;
    }();
    return *hub;
}

}  // namespace pyrrox::windows_native
