// The two commands that change the runtime's node. `select_node` records a
// choice: the intent's active node and the sealed node change, nothing else
// (a running host follows the new revision by itself). `switch_node` asks for
// a transition: with a connection wanted it stages "switching" and makes sure
// the host runs; without one it stages "off" and only publishes the choice.
//
// Both answer the redacted view, as the page knows it from
// "runtime-state-updated". The node is always looked up in the shared view's
// list (exact id, first match) and its share link checked before anything is
// written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/runtime/connect_commands.h"

namespace pyrrox::commands::runtime {

inline constexpr std::string_view kTargetNodeNotFound = "target node not found";
inline constexpr std::string_view kSwitchKeptChanging = "runtime intent kept changing while switching node";
inline constexpr int kSwitchNodeAttempts = 3;

inline constexpr std::string_view kSwitchAcceptedLabel = "kernel.switch_node.accepted";
inline constexpr std::string_view kSwitchSelectedOnlyLabel = "kernel.switch_node.selected_only.fast_hydrate";
inline constexpr std::string_view kSwitchSelectedOnlyRecord = "kernel.switch_node.selected_only";
inline constexpr std::string_view kSelectHydrateLabel = "kernel.select_node.fast_hydrate";
inline constexpr std::string_view kSelectDoneLabel = "kernel.select_node.done";

// A copy of `view` with `node_id` active, once the node is in its list and its
// share link parses ("target node not found", or the parser's text). With
// `keep_last_successful` an absent last successful node becomes `node_id`.
Result<RuntimeView> apply_node_selection(const RuntimeView& view, const std::string& node_id,
                                         bool keep_last_successful);

// The bodies. `hooks.after_load` runs after each load of the intent, before
// its commit (tests: another writer moving the intent).
Result<RuntimeView> switch_node_blocking(RuntimeCommandContext& context, const std::string& node_id,
                                         const std::optional<std::string>& operation_id,
                                         const StagingHooks& hooks = {});
Result<RuntimeView> select_node_blocking(RuntimeCommandContext& context, const std::string& node_id,
                                         const std::optional<std::string>& operation_id,
                                         const StagingHooks& hooks = {});

// The asynchronous shells (startup gate, blocking pool, payload text).
Result<std::string> switch_node(AppHandle& app, runtime_state::SharedState& shared, const std::string& node_id,
                                const std::optional<std::string>& operation_id);
Result<std::string> select_node(AppHandle& app, runtime_state::SharedState& shared, const std::string& node_id,
                                const std::optional<std::string>& operation_id);

}  // namespace pyrrox::commands::runtime
