// "cleanup": network recovery's clear, its result printed as the data.
#pragma once

#include <functional>

#include "services/diagnostics/cli/cli_output.h"
#include "services/recovery/recovery_records/network_recovery_result.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_cli {

using ClearNetworkResidue = std::function<Result<recovery_records::NetworkRecoveryResult>()>;

// A successful clear is "ok" and succeeds; an unsuccessful one is "error" with
// the result's message, and a failed one "error" with {"message", "success":
// false}: both fail with that message once printed.
Result<void> run_cleanup_command(const ClearNetworkResidue& clear, const CliOutputStream& output);

}  // namespace pyrrox::diagnostic_cli
