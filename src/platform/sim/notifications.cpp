// The machine's notifications: one thread per process watches network.json's
// journal and calls each registration back with the changes made after it
// registered, by any process. The store's folder is watched with inotify, so a
// change wakes the thread at once; without a change it looks every 100 ms (a
// replaced folder, a missed event) and asks then whether the owners of virtual
// adapters still run (an adapter goes with its owner). An idle connection
// thus costs ten looks a second, each a `stat` and an owner's status read.
// Where inotify is not available it looks every 20 ms as before.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/ip_helper.h"
#include "platform/power.h"
#include "platform/sim/faults.h"
#include "platform/sim/ip_rows.h"
#include "platform/sim/machine_store.h"
#include "platform/sim/network_state.h"
#include "platform/threads.h"
#include "platform/wlan.h"

namespace pyrrox::platform::sim {
namespace {

using nlohmann::json;
constexpr auto kLookInterval = std::chrono::milliseconds(100);         // with the folder watched
constexpr auto kUnwatchedLookInterval = std::chrono::milliseconds(20);  // where inotify is not available
constexpr auto kOwnerCheckInterval = std::chrono::milliseconds(100);
// A store is replaced whole (a new file renamed over it) or written in place.
// Removals are not watched: a machine folder taken away at the end of a test
// has nothing to deliver, and a process ending then must not be woken for it.
constexpr std::uint32_t kFolderChanges = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;

enum class Kind { Interface, Unicast, Route, Wlan, Power };

struct Registration {
    Kind kind = Kind::Route;
    std::uint16_t family = net::kAfUnspec;
    void* callback = nullptr;
    void* context = nullptr;
    Path store;
    std::uint64_t after = 0;         // the journal's revision when it registered
    std::uint32_t wlan_sources = 0;  // for WLAN registrations
};

// The journal as it stands, read without the store's lock: the store is only
// ever replaced whole, so a read sees one version or the next.
std::optional<json> read_journal(const Path& store) {
    std::ifstream in(store);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

class Watcher {
public:
    static Watcher& instance() {
        static Watcher* watcher = new Watcher();  // lives as long as the process, as its thread does
        return *watcher;
    }

    Result<net::NotificationHandle> add(Registration registration) {
        // The machine's current revision: only later changes are notified.
        auto network = read_network();
        if (!network) return network.failure();
        registration.after = network->value("revision", std::uint64_t{0});
        registration.store = store_file("network");
        std::lock_guard lock(mutex_);
        std::uint64_t id = next_id_++;
        registrations_[id] = registration;
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        return reinterpret_cast<net::NotificationHandle>(static_cast<std::uintptr_t>(id));
    }

    bool remove(net::NotificationHandle handle) {
        std::lock_guard lock(mutex_);  // waits for a delivery in progress
        return registrations_.erase(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle))) == 1;
    }

    void remove_kind(Kind kind) {
        std::lock_guard lock(mutex_);
        std::erase_if(registrations_, [&](const auto& entry) { return entry.second.kind == kind; });
    }

private:
    void run() {
        set_current_thread_name("sim-notify");
        changes_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        for (;;) {
            wait_for_change();
            poll();
        }
    }

    // Until a store's folder changes or the look interval has passed.
    void wait_for_change() const {
        if (changes_ < 0) {
            std::this_thread::sleep_for(kUnwatchedLookInterval);
            return;
        }
        const auto until = std::chrono::steady_clock::now() + kLookInterval;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd watched{changes_, POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) return;
            // A watch that ended (its folder removed) is no change to look at.
            bool changed = false;
            alignas(inotify_event) char events[4096];
            for (ssize_t got; (got = ::read(changes_, events, sizeof events)) > 0;) {
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                    if (event->mask & (kFolderChanges | IN_Q_OVERFLOW)) changed = true;
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
            if (changed) return;
        }
    }

    void poll() {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        std::map<Path, std::optional<json>> journals;
        for (auto& [id, r] : registrations_) journals.emplace(r.store, std::nullopt);
        for (auto& [store, journal] : journals) {
            // Watched again at each look: the same folder keeps its watch, a new
            // one (a machine made anew at the same path) gets one.
            if (changes_ >= 0) (void)::inotify_add_watch(changes_, store.parent_path().c_str(), kFolderChanges);
            // A store replaced by nobody since the last look, whose adapters'
            // owners all still run, has nothing new to deliver: not parsed again.
            const auto signature = file_signature(store);
            Look& look = looks_[store];
            if (signature && look.signature == signature) {
                if (now - look.owners_checked < kOwnerCheckInterval) continue;
                if (std::all_of(look.owners.begin(), look.owners.end(), virtual_adapter_owner_alive)) {
                    look.owners_checked = now;
                    continue;
                }
            }
            journal = read_journal(store);
            look = {signature, {}, now};
            // A virtual adapter whose owner ended goes at the next read: make that read, so its end is notified too.
            if (journal && store == store_file("network") &&
                journal->value("tunAdapterLifetime", "owner") != "persistent") {
                for (const auto& a : (*journal)["adapters"]) {
                    if (a.contains("owner")) look.owners.push_back(a["owner"]);
                }
                if (!look.owners.empty()) {
                    if (auto fresh = read_network(); fresh) journal = *fresh;
                }
            }
        }
        std::vector<std::uint64_t> ids;
        for (auto& [id, r] : registrations_) ids.push_back(id);
        for (auto id : ids) {
            auto it = registrations_.find(id);
            if (it == registrations_.end()) continue;  // cancelled by a callback meanwhile
            const auto& journal = journals[it->second.store];
            if (!journal) continue;
            for (const auto& event : (*journal)["events"]) {
                auto current = registrations_.find(id);
                if (current == registrations_.end()) break;
                std::uint64_t seq = event.value("seq", std::uint64_t{0});
                if (seq <= current->second.after) continue;
                current->second.after = seq;
                Registration r = current->second;
                deliver(r, event, *journal);
            }
        }
    }

    // Which version of a store the last look read: its file's inode, change
    // time and size (every change replaces the file whole), and the owners of
    // its virtual adapters, whose end changes the network without a write.
    using Signature = std::tuple<std::uint64_t, std::int64_t, std::int64_t, std::int64_t>;
    struct Look {
        std::optional<Signature> signature;
        std::vector<json> owners;
        std::chrono::steady_clock::time_point owners_checked;
    };

    static std::optional<Signature> file_signature(const Path& store) {
        struct stat st {};
        if (::stat(store.c_str(), &st) != 0) return std::nullopt;
        return Signature{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
    }

    static bool family_wanted(std::uint16_t wanted, std::uint16_t family) {
        return wanted == net::kAfUnspec || wanted == family;
    }

    static void deliver(const Registration& r, const json& event, const json& network) {
        const std::string table = event.value("table", "");
        const json& row = event["row"];
        auto type = event.value("type", 0u);
        switch (r.kind) {
            case Kind::Route:
                if (table == "route") {
                    auto mib = forward_row(row, network);
                    if (family_wanted(r.family, mib.destination_prefix.prefix.family)) {
                        reinterpret_cast<net::RouteChangeCallback2>(r.callback)(r.context, &mib, type);
                    }
                }
                break;
            case Kind::Unicast:
                if (table == "unicast") {
                    auto mib = unicast_row(row, network);
                    if (family_wanted(r.family, mib.address.family)) {
                        reinterpret_cast<net::UnicastIpAddressChangeCallback>(r.callback)(r.context, &mib, type);
                    }
                }
                break;
            case Kind::Interface:
                if (table == "interface") {
                    auto family = static_cast<std::uint16_t>(row.value("family", 0));
                    auto mib = interface_row_of(row, family, row.value("index", 0u), row.value("luid", net::NetLuid{0}));
                    if (family_wanted(r.family, family)) {
                        reinterpret_cast<net::IpInterfaceChangeCallback>(r.callback)(r.context, &mib, type);
                    }
                }
                break;
            case Kind::Wlan:
                if (table == "wlan" && (row.value("source", 0u) & r.wlan_sources) != 0) {
                    wlan::NotificationData data;
                    data.notification_source = row.value("source", 0u);
                    data.notification_code = row.value("code", 0u);
                    data.interface_guid = parse_guid(row.value("interfaceGuid", ""));
                    reinterpret_cast<wlan::NotificationCallback>(r.callback)(&data, r.context);
                }
                break;
            case Kind::Power:
                if (table == "power") {
                    reinterpret_cast<power::SuspendResumeCallback>(r.callback)(r.context, row.value("type", 0u), nullptr);
                }
                break;
        }
    }

    std::recursive_mutex mutex_;
    std::map<std::uint64_t, Registration> registrations_;
    std::map<Path, Look> looks_;
    std::uint64_t next_id_ = 1;
    bool started_ = false;
    int changes_ = -1;  // the inotify descriptor of the stores' folders; -1 without one
};

// Registers an IP Helper notification through the fault table.
std::uint32_t notify(std::string_view call, Kind kind, std::uint16_t family, void* callback, void* context,
                     bool initial_notification, net::NotificationHandle* handle) {
    if (callback == nullptr || handle == nullptr ||
        (family != net::kAfUnspec && family != net::kAfInet && family != net::kAfInet6)) {
        return kErrorInvalidParameter;
    }
    auto passage = enter_call(call, std::to_string(family));
    if (!passage) return 13;
    if (passage->is(FaultKind::Fail)) return passage->fault()->status;
    auto added = Watcher::instance().add({kind, family, callback, context, {}, 0, 0});
    if (!added) return 13;
    *handle = *added;
    if (initial_notification) {
        switch (kind) {
            case Kind::Route: reinterpret_cast<net::RouteChangeCallback2>(callback)(context, nullptr, net::kMibInitialNotification); break;
            case Kind::Unicast:
                reinterpret_cast<net::UnicastIpAddressChangeCallback>(callback)(context, nullptr, net::kMibInitialNotification);
                break;
            case Kind::Interface:
                reinterpret_cast<net::IpInterfaceChangeCallback>(callback)(context, nullptr, net::kMibInitialNotification);
                break;
            default: break;
        }
    }
    return net::kNoError;
}

Result<void> raise(std::string_view table, const json& row) {
    auto written = change_network([&](json& network) {
        journal(network, table, 0, row);
        return true;
    });
    if (!written) return written.failure();
    return success();
}

constexpr std::uintptr_t kWlanHandle = 0x57;

}  // namespace

Result<void> raise_wlan_event(std::uint32_t source, std::uint32_t code, const net::Guid& interface_guid) {
    return raise("wlan", {{"source", source}, {"code", code}, {"interfaceGuid", guid_text(interface_guid)}});
}

Result<void> raise_power_event(std::uint32_t type) { return raise("power", {{"type", type}}); }

}  // namespace pyrrox::platform::sim

namespace pyrrox::platform::net {

std::uint32_t notify_ip_interface_change(std::uint16_t family, IpInterfaceChangeCallback callback, void* context,
                                         bool initial_notification, NotificationHandle* handle) {
    return sim::notify("NotifyIpInterfaceChange", sim::Kind::Interface, family, reinterpret_cast<void*>(callback), context,
                       initial_notification, handle);
}

std::uint32_t notify_unicast_ip_address_change(std::uint16_t family, UnicastIpAddressChangeCallback callback,
                                               void* context, bool initial_notification, NotificationHandle* handle) {
    return sim::notify("NotifyUnicastIpAddressChange", sim::Kind::Unicast, family, reinterpret_cast<void*>(callback),
                       context, initial_notification, handle);
}

std::uint32_t notify_route_change2(std::uint16_t family, RouteChangeCallback2 callback, void* context,
                                   bool initial_notification, NotificationHandle* handle) {
    return sim::notify("NotifyRouteChange2", sim::Kind::Route, family, reinterpret_cast<void*>(callback), context,
                       initial_notification, handle);
}

std::uint32_t cancel_mib_change_notify2(NotificationHandle handle) {
    return sim::Watcher::instance().remove(handle) ? kNoError : kErrorInvalidParameter;
}

}  // namespace pyrrox::platform::net

namespace pyrrox::platform::wlan {

std::uint32_t open_handle(std::uint32_t client_version, std::uint32_t* negotiated_version, Handle* handle) {
    if (handle == nullptr || negotiated_version == nullptr || client_version == 0 || client_version > 2) return 87;
    auto passage = sim::enter_plain_call("WlanOpenHandle");
    if (!passage) return static_cast<std::uint32_t>(passage.failure().os_code);
    *negotiated_version = client_version;
    *handle = reinterpret_cast<Handle>(sim::kWlanHandle);
    return 0;
}

std::uint32_t register_notification(Handle handle, std::uint32_t sources, bool, NotificationCallback callback, void* context) {
    if (handle != reinterpret_cast<Handle>(sim::kWlanHandle)) return 6;  // ERROR_INVALID_HANDLE
    auto passage = sim::enter_plain_call("WlanRegisterNotification");
    if (!passage) return static_cast<std::uint32_t>(passage.failure().os_code);
    if (sources == 0 || callback == nullptr) return 0;
    auto added = sim::Watcher::instance().add(
        {sim::Kind::Wlan, net::kAfUnspec, reinterpret_cast<void*>(callback), context, {}, 0, sources});
    return added ? 0 : 13;
}

// Closing the client handle ends its registrations.
std::uint32_t close_handle(Handle handle) {
    if (handle != reinterpret_cast<Handle>(sim::kWlanHandle)) return 6;
    sim::Watcher::instance().remove_kind(sim::Kind::Wlan);
    return 0;
}

}  // namespace pyrrox::platform::wlan

namespace pyrrox::platform::power {

std::uint32_t register_suspend_resume_notification(SuspendResumeCallback callback, void* context, Handle* handle) {
    if (callback == nullptr || handle == nullptr) return 87;
    auto passage = sim::enter_plain_call("PowerRegisterSuspendResumeNotification");
    if (!passage) return static_cast<std::uint32_t>(passage.failure().os_code);
    auto added = sim::Watcher::instance().add(
        {sim::Kind::Power, net::kAfUnspec, reinterpret_cast<void*>(callback), context, {}, 0, 0});
    if (!added) return 13;
    *handle = *added;
    return 0;
}

std::uint32_t unregister_suspend_resume_notification(Handle handle) {
    return sim::Watcher::instance().remove(handle) ? 0 : 87;
}

}  // namespace pyrrox::platform::power
