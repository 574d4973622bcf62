#include "services/runtime/elevated_launch/elevated_launch.h"

#include <fmt/format.h>

#include "foundation/sha256.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_state_store/consented_intent.h"
#include "services/state/startup_recovery/process_identity.h"

namespace pyrrox::elevated_recovery {
namespace {

constexpr std::uint32_t kStillActive = 259;

// The child started through the consent prompt, held by its handle.
class ShellChild final : public ElevatedChild {
public:
    explicit ShellChild(platform::ChildProcess process) : process_(std::move(process)) {}
    ~ShellChild() override { process_.release(); }

    std::uint32_t wait(std::chrono::milliseconds limit) override {
        auto ended = process_.wait_for(limit);
        if (!ended) return kWaitFailed;
        return ended->has_value() ? kWaitObject0 : kWaitTimeout;
    }

    Result<std::uint32_t> exit_code() override {
        auto code = process_.exit_code();
        if (!code) return code.failure();
        return code->value_or(kStillActive);
    }

private:
    platform::ChildProcess process_;
};

std::string action_word(NetworkRecoveryAction action) {
    return action == NetworkRecoveryAction::Clear ? "clear" : "repair";
}

std::chrono::steady_clock::duration since(const Clock& clock, std::chrono::steady_clock::time_point start) {
    return clock.steady_now() - start;
}

constexpr std::string_view kRecovery = "elevated network recovery";

Result<void> exit_outcome(ElevatedChild& child, std::string_view what = kRecovery) {
    auto code = child.exit_code();
    if (!code) return fail(fmt::format("failed to read {} exit code: {}", what, code.error()), code.failure().os_code);
    if (*code != 0) return fail(fmt::format("{} failed exit_code={}", what, *code));
    return success();
}

Error claim_timeout() { return fail_code({"cache_clear_elevated_recovery_timeout", Errc::timeout}); }

// A cache-clear child: waited for in steps until it ends, but no longer than
// the bound; one that needed its whole deadline or more has failed the clear.
Result<void> wait_for_claim_child(std::unique_ptr<ElevatedChild> child, const ElevatedRecoveryOps& ops,
                                  std::chrono::steady_clock::time_point launched) {
    for (;;) {
        const std::uint32_t status = child->wait(kClaimWaitStep);
        if (status == kWaitObject0) break;
        if (status != kWaitTimeout) {
            return fail(fmt::format("timed out waiting for elevated network recovery wait_status={}", status));
        }
        if (since(*ops.clock, launched) >= kClaimWaitBound) return claim_timeout();  // the child is left running
        ops.sleeper->sleep_for(kClaimWaitPause);
    }
    Result<void> outcome = exit_outcome(*child);
    child.reset();
    if (since(*ops.clock, launched) >= kClaimChildDeadline) return claim_timeout();
    return outcome;
}

Result<void> wait_for_plain_child(std::unique_ptr<ElevatedChild> child, std::string_view what = kRecovery) {
    const std::uint32_t status = child->wait(kPlainRecoveryWait);
    if (status != kWaitObject0) {
        const ErrorCode code = status == kWaitTimeout ? ErrorCode(Errc::timeout) : ErrorCode();
        return fail(code, fmt::format("timed out waiting for {} wait_status={}", what, status));
    }
    return exit_outcome(*child, what);
}

// The consent prompt's start of this program's executable; a failure keeps
// the system's code (1223 for a declined prompt).
Result<std::unique_ptr<ElevatedChild>> start_child(const ElevatedRecoveryOps& ops, const std::vector<std::string>& arguments,
                                                   std::string_view what) {
    auto executable = ops.current_executable();
    if (!executable) return executable.failure();
    // No quoting: no argument can hold a blank.
    std::string parameters;
    for (const std::string& argument : arguments) {
        if (!parameters.empty()) parameters += ' ';
        parameters += argument;
    }
    auto started = ops.start_elevated(*executable, parameters);
    if (!started) return fail(fmt::format("failed to launch {}: {}", what, started.error()), started.failure().os_code);
    if (!*started) return fail(fmt::format("{} did not return a process handle", what));
    return std::move(started).value();
}

}  // namespace

ElevatedRecoveryOps elevated_recovery_ops() {
    ElevatedRecoveryOps ops;
    ops.current_executable = [] { return platform::current_executable_path(); };
    ops.current_executable_image = [] { return runtime_host_presence::current_executable_image_path(); };
    ops.start_elevated = [](const platform::Path& file,
                            const std::string& parameters) -> Result<std::unique_ptr<ElevatedChild>> {
        auto process = platform::shell_execute_ex_runas(file, parameters);
        if (!process) return process.failure();
        if (!process->valid()) return std::unique_ptr<ElevatedChild>();
        return std::unique_ptr<ElevatedChild>(std::make_unique<ShellChild>(std::move(process).value()));
    };
    return ops;
}

std::vector<std::string> elevated_recovery_arguments(const ElevatedRecoveryRequest& request,
                                                     const std::optional<ParentIdentity>& launcher) {
    std::vector<std::string> arguments{"--network-recovery=" + action_word(request.action)};
    if (request.cache_clear_claim) {
        arguments.push_back("--cache-clear-revision=" + std::to_string(request.cache_clear_claim->revision));
        arguments.push_back("--cache-clear-operation=" + uuid::to_canonical_text(request.cache_clear_claim->operation));
    }
    if (request.uninstall) {
        arguments.emplace_back("--uninstall");
        if (launcher) arguments.push_back("--network-recovery-parent=" + launcher->to_text());
    }
    if (request.runtime_host_parent) arguments.push_back("--runtime-host-parent=" + request.runtime_host_parent->to_text());
    return arguments;
}

Result<void> launch_elevated_network_recovery(const ElevatedRecoveryRequest& request, const ElevatedRecoveryOps& ops) {
    std::optional<ParentIdentity> launcher;
    if (request.uninstall) {
        const std::uint32_t pid = platform::current_process_id();
        auto own = startup_recovery::query_process_identity(pid);
        if (!own) return own.failure();
        launcher = ParentIdentity{pid, own->creation_time};
    }
    auto started = start_child(ops, elevated_recovery_arguments(request, launcher), kRecovery);
    if (!started) return started.failure();
    const auto launched = ops.clock->steady_now();
    if (request.cache_clear_claim) return wait_for_claim_child(std::move(started).value(), ops, launched);
    return wait_for_plain_child(std::move(started).value());
}

Result<void> launch_elevated_network_recovery(const ElevatedRecoveryRequest& request) {
    return launch_elevated_network_recovery(request, elevated_recovery_ops());
}

Result<void> ask_intent_consent(std::string_view intent_bytes, const ElevatedRecoveryOps& ops) {
    auto parent = runtime_host::current_runtime_host_parent_identity();
    if (!parent) return parent.failure();
    const std::vector<std::string> arguments{
        std::string(runtime_state_store::kIntentConsentSwitch) + sha256_hex(intent_bytes),
        "--runtime-host-parent=" + parent->to_text()};
    auto started = start_child(ops, arguments, kIntentConsent);
    if (!started) return started.failure();
    return wait_for_plain_child(std::move(started).value(), kIntentConsent);
}

Result<void> ask_intent_consent(std::string_view intent_bytes) {
    return ask_intent_consent(intent_bytes, elevated_recovery_ops());
}

Result<ParentIdentity> check_recovery_parent_identity(const std::optional<ParentIdentity>& given,
                                                     const ElevatedRecoveryOps& ops) {
    if (!given) return runtime_host::current_runtime_host_parent_identity();
    const ParentIdentity& parent = *given;
    if (parent.pid == platform::current_process_id()) {
        auto own = startup_recovery::query_process_identity(parent.pid);
        if (!own) return own.failure();
        if (own->creation_time != parent.creation_time) {
            return fail("runtime host parent identity does not match the current process");
        }
    }
    auto executable = ops.current_executable_image();
    if (!executable) return executable.failure();
    auto running = kernel_process::read_running_process_identity(parent.pid);
    if (!running) return running.failure();
    if (!*running) return fail("runtime host parent process is no longer running");
    const bool same_image = runtime_host_presence::normalize_path_for_compare((*running)->image_path) ==
                            runtime_host_presence::normalize_path_for_compare(*executable);
    if ((*running)->creation_time != parent.creation_time || !same_image) {
        return fail("runtime host parent identity changed");
    }
    return parent;
}

Result<ParentIdentity> check_recovery_parent_identity(const std::optional<ParentIdentity>& given) {
    return check_recovery_parent_identity(given, elevated_recovery_ops());
}

}  // namespace pyrrox::elevated_recovery
