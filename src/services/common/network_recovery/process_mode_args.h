// The command line of the elevated process modes: network recovery actions,
// the uninstall clean-up (attached or standalone), installer maintenance and
// the elevated cache-clear child. One grammar serves them all; this layer only
// reads and checks text, the mode that runs is chosen later from the record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.h"
#include "vocabulary/uuid.h"

namespace pyrrox::network_recovery {

enum class NetworkRecoveryAction { Status = 0, Repair = 1, Clear = 2 };

// A process pinned down by id and creation time (the 64-bit FILETIME value),
// so that a recycled process id cannot pass for the original parent.
struct ParentIdentity {
    std::uint32_t pid = 0;
    std::uint64_t creation_time = 0;

    // "<pid>:<creationTime>", both decimal.
    std::string to_text() const;

    friend bool operator==(const ParentIdentity&, const ParentIdentity&) = default;
};

struct ProcessModeArgs {
    // Always present once a parse succeeds: without an action there is either
    // no process mode or a failure.
    NetworkRecoveryAction action = NetworkRecoveryAction::Status;
    bool uninstall = false;
    std::optional<ParentIdentity> recovery_parent{};      // --network-recovery-parent=
    std::optional<ParentIdentity> runtime_host_parent{};  // --runtime-host-parent=
    std::optional<std::uint64_t> cache_clear_revision{};  // --cache-clear-revision=
    std::optional<uuid::Uuid> cache_clear_operation{};    // --cache-clear-operation=
    std::optional<std::string> installation_root{};       // --installation-root, verbatim (may be empty)
    std::optional<std::uint32_t> installer_parent_pid{};  // --installer-maintenance=, never 0
    // Whether some argument after the executable path matched no switch.
    bool has_extra_argument = false;

    friend bool operator==(const ProcessModeArgs&, const ProcessModeArgs&) = default;
};

// Trims white space, folds ASCII case and accepts "status", "repair", "clear".
Result<NetworkRecoveryAction> parse_network_recovery_action(std::string_view text);

// The runtime host parent "<pid>:<creationTime>" (the text after
// "--runtime-host-parent=").
Result<ParentIdentity> parse_parent_identity(std::string_view text);

std::string invalid_cache_clear_revision_error();

// `args` is the whole command line, the executable path first. nullopt means
// the command line asks for no process mode at all.
Result<std::optional<ProcessModeArgs>> parse_process_mode_args(const std::vector<std::string>& args);

}  // namespace pyrrox::network_recovery
