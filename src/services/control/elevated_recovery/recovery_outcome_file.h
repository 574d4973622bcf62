// What an elevated network-recovery copy tells the process that started it.
// Its result line goes to a standard output that reaches nobody (an elevated
// process never writes into its starter's console), so a copy started with
// the starter's identity (`--runtime-host-parent=`) also leaves its outcome in
// elevated-recovery-outcome.json beside the runtime state files, for that
// starter alone. The starter takes it once the copy has ended and removes it.
//
// Any program of the user can write the file: the starter reads it capped and
// strictly, takes it only when it names the starter itself, and uses its text
// only to say why the copy failed, never to decide anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json/record.h"
#include "platform/files.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "vocabulary/result.h"

namespace pyrrox::elevated_recovery {

using network_recovery::ParentIdentity;

inline constexpr std::uint32_t kRecoveryOutcomeSchema = 1;
inline constexpr std::uint64_t kRecoveryOutcomeMaxBytes = 16 * 1024;
// A recovery's message is a sentence or a few joined; anything longer is cut.
inline constexpr std::size_t kRecoveryOutcomeMessageLimit = 4096;

struct RecoveryOutcome {
    std::uint32_t schema_version = kRecoveryOutcomeSchema;
    std::string parent;  // "<pid>:<creationTime>" of the starter
    bool success = false;
    std::string message;
    static const json::RecordSchema<RecoveryOutcome>& schema();
    bool operator==(const RecoveryOutcome&) const = default;
};

// %APPDATA%\pyrrox-desktop\sing-box\elevated-recovery-outcome.json.
Result<platform::Path> recovery_outcome_path();

// Writes the outcome for `parent` (the message cut to its limit).
Result<void> write_recovery_outcome(const platform::Path& path, const ParentIdentity& parent, bool success,
                                    std::string message);

// The outcome left for `own`, removed once read; none when there is no file,
// it does not read strictly or it names another starter (then it stays).
std::optional<RecoveryOutcome> take_recovery_outcome(const platform::Path& path, const ParentIdentity& own);

}  // namespace pyrrox::elevated_recovery
