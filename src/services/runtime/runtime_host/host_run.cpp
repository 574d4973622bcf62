#include <algorithm>

#include "services/common/network_recovery/process_mode_args.h"
#include "services/runtime/runtime_host/runtime_host.h"
#include "services/state/runtime_publication/runtime_publication.h"

namespace pyrrox::runtime_host {
namespace {

constexpr std::string_view kSidPrefix = "--runtime-host-expected-caller-sid=";
constexpr std::string_view kParentPrefix = "--runtime-host-parent=";

// The value of the first argument with `prefix`, or none; `duplicated` when a
// later argument has the prefix too.
struct PrefixedValue {
    std::optional<std::string> value;
    bool duplicated = false;
};

PrefixedValue find_prefixed(const std::vector<std::string>& command_line, std::string_view prefix) {
    PrefixedValue found;
    for (const std::string& argument : command_line) {
        if (!argument.starts_with(prefix)) continue;
        if (found.value) {
            found.duplicated = true;
            break;
        }
        found.value = argument.substr(prefix.size());
    }
    return found;
}

// Removes the marker once armed, when the run leaves through a fault.
class MarkerGuard {
public:
    explicit MarkerGuard(const RuntimeHostOps& ops) : ops_(ops) {}
    ~MarkerGuard() {
        if (!armed_) return;
        armed_ = false;
        try {
            (void)ops_.remove_marker();
        } catch (...) {
        }
    }
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }

private:
    const RuntimeHostOps& ops_;
    bool armed_ = false;
};

Error extended(const Error& error, std::string_view label, const Error& more) {
    return fail(error.message + "; " + std::string(label) + more.message);
}

// Steps 1 to 7: the checks, the legacy services and the owner mutex. A null
// guard: another host owns the mutex.
Result<std::shared_ptr<void>> check_and_own(const RuntimeHostOps& ops, HostArguments& arguments) {
    auto command_line = ops.command_line();
    if (!command_line) return command_line.failure();
    auto read = read_host_arguments(*command_line);
    if (!read) return read.failure();
    arguments = std::move(read).value();

    auto sid = ops.user_sid();
    if (!sid) return sid.failure();
    // Byte for byte: a SID in other letter case is another caller.
    if (*sid != arguments.expected_caller_sid) {
        return fail("runtime host caller SID does not match the elevated process SID");
    }
    auto admin = ops.is_admin();
    if (!admin) return admin.failure();
    if (!*admin) return fail("runtime host requires an elevated inherited user token");
    if (auto removed = ops.remove_legacy_services(); !removed) return removed.failure();
    return ops.acquire_owner_mutex();
}

// Steps 9 to 12; the outcome of the run before the fatal snapshot.
Result<void> run_announced(const RuntimeHostOps& ops, kernel_process::KernelProcessState& kernel,
                           const ParentIdentity& parent, std::uint64_t& expected) {
    try {
        MarkerGuard guard(ops);
        // A marker that cannot be written leaves nothing to clean up or remove.
        if (auto marker = ops.write_marker(); !marker) return marker.failure();
        guard.arm();

        auto loop = [&]() -> Result<void> {
            auto resource_dir = ops.resolve_resource_dir();
            if (!resource_dir) return resource_dir.failure();
            return ops.main_loop(kernel, *resource_dir, parent, expected);
        }();

        std::optional<Error> error;
        if (!loop) {
            error = loop.failure();
            if (auto cleaned = run_runtime_host_final_cleanup(kernel, ops.cleanup, expected); !cleaned) {
                error = extended(*error, "runtime host final cleanup failed: ", cleaned.failure());
            }
        }
        guard.disarm();
        if (auto removed = ops.remove_marker(); !removed) {
            error = error ? extended(*error, "clear host pid failed: ", removed.failure()) : removed.failure();
        }
        if (error) return *error;
        return success();
    } catch (...) {
        // The guard removed the marker while the fault unwound.
        bool cleaned = false;
        try {
            cleaned = static_cast<bool>(run_runtime_host_final_cleanup(kernel, ops.cleanup, expected));
        } catch (...) {
        }
        if (cleaned) return fail(std::string(kInternalPanic));
        return fail(std::string(kInternalPanic) + "; managed process cleanup failed");
    }
}

// Read once the marker is gone: a GUI that stages after this finds no live
// host and starts one; one that staged before was answered by this host. The
// newer revision becomes the one the next run starts from.
bool take_newer_intent(const HostCleanupOps& ops, std::uint64_t& expected) {
    auto state = ops.load_state();
    if (!state || state->intent_revision == expected) return false;
    expected = state->intent_revision;
    return true;
}

// Step 15's first half: the kernel's handles are closed, the kernel itself keeps running.
void close_kernel_handles(kernel_process::KernelProcessState& kernel) {
    auto child = kernel_process::take_kernel_child(kernel);
    if (child && *child) (*child)->release();
}

}  // namespace

Result<HostArguments> read_host_arguments(const std::vector<std::string>& command_line) {
    PrefixedValue sid = find_prefixed(command_line, kSidPrefix);
    if (!sid.value) return fail("runtime host expected caller SID argument is missing");
    if (sid.value->empty()) return fail("runtime host expected caller SID is empty");
    if (sid.duplicated) return fail("runtime host expected caller SID argument is duplicated");
    PrefixedValue parent = find_prefixed(command_line, kParentPrefix);
    if (!parent.value) return fail("runtime host parent identity argument is missing");
    if (parent.duplicated) return fail("runtime host parent identity argument is duplicated");
    auto identity = network_recovery::parse_parent_identity(*parent.value);
    if (!identity) return identity.failure();
    return HostArguments{std::move(*sid.value), *identity};
}

Result<void> run_runtime_host(const RuntimeHostOps& ops) {
    HostArguments arguments;
    std::shared_ptr<void> owner;
    try {
        auto owned = check_and_own(ops, arguments);
        if (!owned) return owned.failure();
        owner = std::move(owned).value();
    } catch (...) {
        return fail(std::string(kInternalPanic));
    }
    // Another host of this user runs: nothing is touched.
    if (!owner) return success();

    kernel_process::KernelProcessState kernel;
    auto outcome = [&]() -> Result<void> {
        auto revision = ops.prepare_state_dir();
        if (!revision) return revision.failure();
        std::uint64_t expected = *revision;
        Result<void> run = run_announced(ops, kernel, arguments.parent, expected);
        while (take_newer_intent(ops.cleanup, expected)) {
            // The failure of the run given up is kept, as a leaving host's would be.
            if (!run && run.error() != runtime_publication::kRuntimeIntentChanged) {
                write_runtime_host_run_log(run.error());
            }
            run = run_announced(ops, kernel, arguments.parent, expected);
        }
        ops.flush_performance_capture();
        if (run || run.error() == runtime_publication::kRuntimeIntentChanged) return success();
        return publish_runtime_host_fatal_snapshot(run.failure(), expected, ops.cleanup);
    }();
    close_kernel_handles(kernel);
    owner.reset();  // the very last action: the mutex frees only when all is done
    return outcome;
}

}  // namespace pyrrox::runtime_host
