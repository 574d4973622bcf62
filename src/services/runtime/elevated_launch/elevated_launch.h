// A network recovery done by an elevated copy of this program: the launcher
// starts its own executable through the consent prompt with a command line of
// the process-mode grammar and turns the child's end into success or a
// failure text; the parent check proves that a `ParentIdentity` still names a
// live process of this same program.
//
// What leaves the process (the executable path, the start, the waits on the
// child and the clock) goes through `ElevatedRecoveryOps`, so the wait rules
// run unchanged against a probe child and an injected clock;
// `elevated_recovery_ops()` gives the machine's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "vocabulary/result.h"
#include "vocabulary/uuid.h"

namespace pyrrox::elevated_recovery {

using network_recovery::NetworkRecoveryAction;
using network_recovery::ParentIdentity;

// A plain recovery is waited for once, this long.
inline constexpr std::chrono::milliseconds kPlainRecoveryWait{120'000};
// A cache-clear child is waited for in steps, with a pause between them.
inline constexpr std::chrono::milliseconds kClaimWaitStep{250};
inline constexpr std::chrono::milliseconds kClaimWaitPause{10};
// A cache-clear child that ran this long has missed its own deadline.
inline constexpr std::chrono::seconds kClaimChildDeadline{120};
// And the launcher gives up on it here: its own deadline plus 30 s, so a hung
// child never holds the caller's thread for good.
inline constexpr std::chrono::seconds kClaimWaitBound{150};

inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;

// The GUI's cache-clear claim the child works under.
struct CacheClearClaim {
    std::uint64_t revision = 0;
    uuid::Uuid operation{};
};

struct ElevatedRecoveryRequest {
    // Clear, or anything else, which the child runs as repair.
    NetworkRecoveryAction action = NetworkRecoveryAction::Repair;
    // The uninstall clean-up, which names the launching process as its parent.
    bool uninstall = false;
    std::optional<ParentIdentity> runtime_host_parent{};
    std::optional<CacheClearClaim> cache_clear_claim{};
};

// The elevated child through its process handle. Dropping it closes the
// handle; the child keeps running.
class ElevatedChild {
public:
    virtual ~ElevatedChild() = default;
    // WaitForSingleObject: 0 once the child has ended, 258 when `limit` passed,
    // any other value when the wait failed.
    virtual std::uint32_t wait(std::chrono::milliseconds limit) = 0;
    // GetExitCodeProcess; a failure carries the system's text.
    virtual Result<std::uint32_t> exit_code() = 0;
};

struct ElevatedRecoveryOps {
    // The file to start: this program's own executable.
    std::function<Result<platform::Path>()> current_executable;
    // This process's image path as the system reports it, the form in which a
    // parent's image is compared with it.
    std::function<Result<std::string>()> current_executable_image;
    // ShellExecuteExW "runas" with a hidden window, asking for the process
    // handle; a null child when no handle came back.
    std::function<Result<std::unique_ptr<ElevatedChild>>(const platform::Path& file, const std::string& parameters)>
        start_elevated;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// The machine's own operations.
ElevatedRecoveryOps elevated_recovery_ops();

// The child's arguments in their order: the action, the claim's revision and
// operation, "--uninstall" followed by `launcher` (the launching process, which
// the launch always gives with uninstall) as the recovery parent, the runtime
// host parent. Every one is built from a fixed
// switch name and numbers or a canonical UUID, so none holds a blank or a quote.
std::vector<std::string> elevated_recovery_arguments(const ElevatedRecoveryRequest& request,
                                                     const std::optional<ParentIdentity>& launcher);

// Starts the elevated child and waits for it: a plain recovery at most 120 s
// (then "timed out waiting for elevated network recovery wait_status=<n>",
// the child left running), a cache-clear child in 250 ms steps for at most
// 150 s; a cache-clear child that took 120 s or more, or is still running at
// 150 s, gives "cache_clear_elevated_recovery_timeout". What the child did is
// read afterwards from the state it wrote, not from here.
Result<void> launch_elevated_network_recovery(const ElevatedRecoveryRequest& request, const ElevatedRecoveryOps& ops);
Result<void> launch_elevated_network_recovery(const ElevatedRecoveryRequest& request);

// What the consented child of a window that is not elevated is called in
// its failures.
inline constexpr std::string_view kIntentConsent = "runtime intent consent";

// Has the person prove an intent this process just wrote: this program's
// executable started through the consent prompt with
// "--runtime-intent-consent=<SHA-256 of the bytes>" and this process as
// "--runtime-host-parent=", waited for as a plain recovery (120 s). A
// declined prompt fails with the system's 1223; a child that refused the
// file with its exit code. The window installs it as its intent consent.
Result<void> ask_intent_consent(std::string_view intent_bytes, const ElevatedRecoveryOps& ops);
Result<void> ask_intent_consent(std::string_view intent_bytes);

// The identity proven to be a live process of this program: this process's
// own when none is given; else the given pid must name a running process with
// the given creation time whose image is this program's executable.
Result<ParentIdentity> check_recovery_parent_identity(const std::optional<ParentIdentity>& given,
                                                     const ElevatedRecoveryOps& ops);
Result<ParentIdentity> check_recovery_parent_identity(const std::optional<ParentIdentity>& given);

}  // namespace pyrrox::elevated_recovery
