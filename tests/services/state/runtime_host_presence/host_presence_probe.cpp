// Another process of the simulated user, for the runtime host presence tests:
//   host_presence_probe <machine root> hold <timeout s>  takes the owner mutex
//     and writes the marker about itself: "held <pid>", then keeps both until
//     its standard input ends; "not-acquired" when the wait ran out.
//   host_presence_probe <machine root> probe              "live <pid>" or "none"
//   host_presence_probe <machine root> remove-legacy      "ok"
// A failure prints "error: <text>" and exits 1.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/process.h"
#include "platform/sim/machine_store.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_host_presence/legacy_services.h"

namespace presence = pyrrox::runtime_host_presence;

namespace {

int error(const std::string& text) {
    std::cout << "error: " << text << std::endl;
    return 1;
}

int hold(std::uint32_t timeout_seconds) {
    auto sid = presence::current_user_sid_string();
    if (!sid) return error(sid.error());
    auto guard = presence::acquire_runtime_host_mutex(presence::kOwnerMutexName, *sid, std::chrono::seconds(timeout_seconds),
                                                      presence::kOwnerMutexLabel);
    if (!guard) return error(guard.error());
    if (!*guard) {
        std::cout << "not-acquired" << std::endl;
        return 0;
    }
    std::uint32_t pid = pyrrox::platform::current_process_id();
    auto self = presence::check_runtime_host_marker_process(pid);
    if (self.kind != presence::MarkerProcessCheck::Kind::Alive) return error("own process check: " + self.failure);
    auto path = presence::runtime_host_marker_path();
    if (!path) return error(path.error());
    presence::RuntimeHostMarker marker;
    marker.pid = pid;
    marker.executable_path = self.image_path;
    marker.process_creation_time = self.creation_time;
    marker.updated_at = "2026-01-01T00:00:00+00:00";
    if (auto r = presence::write_runtime_host_marker(*path, marker); !r) return error(r.error());
    std::cout << "held " << pid << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    presence::release_runtime_host_mutex(std::move(**guard));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: host_presence_probe <machine root> hold <timeout s> | probe | remove-legacy\n");
        return 2;
    }
    pyrrox::platform::sim::set_machine_root(argv[1]);
    std::string mode = argv[2];
    if (mode == "hold" && argc == 4) return hold(static_cast<std::uint32_t>(std::stoul(argv[3])));
    if (mode == "probe") {
        auto pid = presence::probe_runtime_host_marker();
        if (!pid) return error(pid.error());
        std::cout << (*pid ? "live " + std::to_string(**pid) : std::string("none")) << std::endl;
        return 0;
    }
    if (mode == "remove-legacy") {
        auto removed = presence::remove_legacy_runtime_services();
        if (!removed) return error(removed.error());
        std::cout << "ok" << std::endl;
        return 0;
    }
    return 2;
}
