// Switching program routing on and off while a TUN connection runs. The page
// records the wish in the acceptance control (`desiredEnabled` with the next
// `modeRevision`), guarded by the runtime intent revision it last saw; the hot
// worker of the runtime host switches the kernel and confirms the switch in
// the publication journal. Switching on needs finished start-up, the
// diagnostics gate, and an accepted target that carries the saved revision the
// page requires with program routing enabled in its policy. Switching off
// needs none of these, so it always gets through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/program_routing/program_routing_state.h"
#include "commands/shell/app_handle.h"
#include "foundation/clock.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::program_routing {

// Records the wish. Nothing is written while the connection is not wanted
// running; "program_rules_context_changed" for a stale expected revision,
// "program_rules_requires_tun" for a "proxy" connection. Under both store
// locks: the control prepared for the anchor in force, the switch-on checks
// ("program_rules_saved_target_not_accepted"), `desiredEnabled` and
// `modeRevision` moved when the wish differs, and the control written (left
// on disk as it was when unchanged). Then a "mode-intent" observation and the
// journal of this intent brought along; failures there are only observed.
Result<void> set_program_routing_mode_intent(bool enabled, std::uint64_t expected_intent_revision,
                                             std::optional<std::uint64_t> required_saved_revision,
                                             Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Switching on: start-up ready, the diagnostics gate held throughout, the
// wish, the view.
Result<ProgramRoutingStateView> run_program_routing_enable(std::uint64_t expected_intent_revision,
                                                           std::optional<std::uint64_t> required_saved_revision,
                                                           Clock& clock = system_clock(),
                                                           Sleeper& sleeper = real_sleeper());

// Switching off: the wish and the view, with neither gate.
Result<ProgramRoutingStateView> run_program_routing_disable(std::uint64_t expected_intent_revision,
                                                            Clock& clock = system_clock(),
                                                            Sleeper& sleeper = real_sleeper());

// `set_program_routing_enabled`: one blocking job; the view's JSON.
Result<std::string> set_program_routing_enabled(AppHandle& app, bool enabled, std::uint64_t expected_intent_revision,
                                                std::optional<std::uint64_t> required_saved_revision);

}  // namespace pyrrox::commands::program_routing
