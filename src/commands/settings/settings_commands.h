// The settings commits of the page: `commit_settings` applies a change on top
// of the revision the page last saw; `save_app_settings` stores a whole
// record on top of whatever revision is stored (the last writer wins; only a
// commit between its load and its store conflicts). Both end in
// `commit_settings_and_apply`: the store, the shared view's connection type
// and mode at once, and the runtime intent outbox, so that a running
// connection follows.
//
// Both run on the dispatching thread. Their own gates come first (security
// posture, the diagnostics gate "diagnostics_settings_locked"), then their
// request event, then the startup gate inside the common step: a closed
// startup gate leaves the event recorded and nothing stored.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime_state/runtime_view.h"
#include "services/common/settings/settings_records.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::settings_commands {

inline constexpr std::string_view kPoisonRecoveredEvent = "settings.shared_state.poison_recovered";

// The store (its texts unchanged: "settings_revision_conflict expected={}
// actual={}" and the rest), then the shared view's `proxyType` and
// `proxyMode` from the committed settings and its kill switch off, then the
// outbox, whose failures stay its own. A shared state whose holder failed
// while holding it is replaced by the start-up view merged with the persisted
// runtime state (its node list gone until the page sends it again) and
// "settings.shared_state.poison_recovered" is recorded. No gate of its own
// beyond the startup gate: its callers hold theirs.
Result<pyrrox::settings::SettingsSnapshot> commit_settings_and_apply(std::uint64_t expected_revision,
                                                                     pyrrox::settings::SettingsPatch patch,
                                                                     runtime_state::SharedState& shared);

Result<pyrrox::settings::SettingsSnapshot> commit_settings(runtime_state::SharedState& shared,
                                                           std::uint64_t expected_revision,
                                                           pyrrox::settings::SettingsPatch patch);

// The committed settings (the new revision is not answered).
Result<pyrrox::settings::AppSettings> save_app_settings(runtime_state::SharedState& shared,
                                                        const pyrrox::settings::AppSettings& settings);

// Replaces the stored request rules, as received, on the stored revision (the
// last writer wins); nothing is answered on success.
Result<void> save_request_rules(runtime_state::SharedState& shared,
                                std::vector<pyrrox::settings::RequestRule> rules);

}  // namespace pyrrox::commands::settings_commands
