#include <fmt/format.h>

#include "foundation/perf/capture.h"
#include "foundation/perf/counters.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/runtime/runtime_host/kernel_stop.h"
#include "services/runtime/runtime_host/mutex_hold.h"
#include "services/runtime/runtime_host/runtime_stop.h"
#include "services/runtime/runtime_host/runtime_host.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_host_presence/legacy_services.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/utf16.h"

namespace pyrrox::runtime_host {
namespace {

namespace presence = runtime_host_presence;

Result<void> write_marker() {
    auto path = presence::runtime_host_marker_path();
    if (!path) return path.failure();
    auto command_line = platform::process_command_line();
    if (!command_line) return command_line.failure();
    if (std::find(command_line->begin(), command_line->end(), presence::kMarkerMode) == command_line->end()) {
        return fail("refusing to write runtime host marker outside --runtime-host mode");
    }
    std::uint32_t pid = platform::current_process_id();
    presence::MarkerProcessCheck own = presence::check_runtime_host_marker_process(pid);
    if (own.kind == presence::MarkerProcessCheck::Kind::NotRunning) {
        return fail(fmt::format("runtime host marker process is unavailable pid={}", pid));
    }
    if (own.kind == presence::MarkerProcessCheck::Kind::Unavailable) return fail(own.failure);
    if (!utf16::is_valid_utf8(own.image_path)) return fail("path contains invalid UTF-8 characters");
    presence::RuntimeHostMarker marker;
    marker.pid = pid;
    marker.executable_path = own.image_path;
    marker.process_creation_time = own.creation_time;
    marker.updated_at = timestamp::format_rfc3339_utc(system_clock().wall_now());
    return presence::write_runtime_host_marker(*path, marker);
}

}  // namespace

Result<void> write_runtime_host_marker() {
    auto timer = perf::start_perf_timer(perf::CounterSlot::RuntimeHostMarkerWrite);
    auto written = write_marker();
    written ? perf::record_perf_counter_success(timer) : perf::record_perf_counter_failure(timer);
    return written;
}

Result<void> remove_runtime_host_marker() {
    auto timer = perf::start_perf_timer(perf::CounterSlot::RuntimeHostMarkerClear);
    auto removed = [&]() -> Result<void> {
        auto path = presence::runtime_host_marker_path();
        if (!path) return path.failure();
        auto deleted = platform::remove_file(*path);
        if (deleted || platform::is_not_found(deleted.failure())) return success();
        return fail(fmt::format("remove runtime host marker failed ({}): {}", path->string(), deleted.error()),
                    deleted.failure().os_code);
    }();
    removed ? perf::record_perf_counter_success(timer) : perf::record_perf_counter_failure(timer);
    return removed;
}

Result<platform::Path> resolve_runtime_resource_dir() {
    auto executable = platform::current_executable_path();
    if (!executable) return executable.failure();
    if (!executable->has_parent_path()) return fail("runtime host executable parent directory unavailable");
    return executable->parent_path();
}

HostCleanupOps host_cleanup_ops() {
    HostCleanupOps ops;
    ops.load_state = [] { return runtime_state_store::load_runtime_state(); };
    ops.ensure_runtime_stopped = [](kernel_process::KernelProcessState& kernel, PersistedRuntimeState& state) {
        return ensure_runtime_stopped(kernel, state);
    };
    ops.stop_kernel_process = [](kernel_process::KernelProcessState& kernel) {
        KernelStopContext ends_the_connection;
        ends_the_connection.give_back_first = true;
        return stop_kernel_process(kernel, ends_the_connection);
    };
    ops.clear_kill_switch = [] { return kill_switch_cleanup::clear_kill_switch(); };
    ops.clear_managed_system_proxy = [] { return kernel_launch::clear_managed_system_proxy(); };
    ops.write_state_checked = [](const PersistedRuntimeState& state) {
        return runtime_publication::write_runtime_state_checked(state);
    };
    return ops;
}

RuntimeHostOps runtime_host_base_ops() {
    RuntimeHostOps ops;
    ops.command_line = [] { return platform::process_command_line(); };
    ops.user_sid = [] { return presence::current_user_sid_string(); };
    ops.is_admin = [] { return presence::is_running_as_admin(); };
    ops.remove_legacy_services = [] { return presence::remove_legacy_runtime_services(); };
    // A wait that times out means another host owns it.
    ops.acquire_owner_mutex = [] {
        return hold_runtime_host_mutex(runtime_host_presence::kOwnerMutexName, kOwnerMutexWait,
                                       runtime_host_presence::kOwnerMutexLabel);
    };
    ops.prepare_state_dir = []() -> Result<std::uint64_t> {
        auto intent = runtime_state_store::prepare_runtime_state_dir();
        if (!intent) return intent.failure();
        return intent->revision;
    };
    ops.write_marker = write_runtime_host_marker;
    ops.remove_marker = remove_runtime_host_marker;
    ops.resolve_resource_dir = resolve_runtime_resource_dir;
    ops.cleanup = host_cleanup_ops();
    ops.flush_performance_capture = [] { perf::flush_performance_capture(); };
    return ops;
}

}  // namespace pyrrox::runtime_host
