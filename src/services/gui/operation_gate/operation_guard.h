// Entering and leaving the diagnostics operation gate. A command that changes
// settings, nodes, the runtime intent or program routing enters before it
// works and leaves afterwards; while a one-click diagnostics run or a cache
// clear holds the gate it is refused at once with its own code and never
// waits.
#pragma once

#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::operation_gate {

// The refusal codes, one per family of commands.
inline constexpr std::string_view kSettingsLocked = "diagnostics_settings_locked";
inline constexpr std::string_view kNodeSelectionLocked = "diagnostics_node_selection_locked";
inline constexpr std::string_view kRuntimeIntentLocked = "diagnostics_runtime_intent_locked";
inline constexpr std::string_view kProgramRulesLocked = "diagnostics_program_rules_locked";

// One entry in the gate. It gives its entry back exactly once: at
// `release_diagnostics_operation_gate`, at `release()` or when it ends,
// whichever comes first. Moving it moves the entry.
class OperationGateGuard {
public:
    OperationGateGuard(OperationGateGuard&& other) noexcept : armed_(other.armed_) { other.armed_ = false; }
    OperationGateGuard& operator=(OperationGateGuard&& other) noexcept;
    OperationGateGuard(const OperationGateGuard&) = delete;
    OperationGateGuard& operator=(const OperationGateGuard&) = delete;
    ~OperationGateGuard() { release(); }

    bool is_armed() const { return armed_; }
    void release();

private:
    friend Result<OperationGateGuard> acquire_diagnostics_operation_gate(std::string_view code);
    OperationGateGuard() = default;
    bool armed_ = true;
};

// An entry (the running count raised by one, staying at its largest value),
// or `code` itself when a diagnostics run or a cache clear holds the gate.
Result<OperationGateGuard> acquire_diagnostics_operation_gate(std::string_view code);

// Leaves the gate when `guard` still holds its entry (the count lowered by
// one, never below 0); nothing for a guard already released.
void release_diagnostics_operation_gate(OperationGateGuard& guard);

}  // namespace pyrrox::operation_gate
