// The process's one rule-source server: the listener of the current kernel
// start and the journal instance it serves. The kernel launch fills it when
// it starts a TUN kernel with program rules; the hot worker replaces it when
// the listener no longer serves the journal's instance or has ended; the
// host's kernel stop empties it once the kernel that fetches from it has
// ended (never earlier: the kernel fetches every second). Whoever takes a
// listener out stops it, so there is never more than one listener per process. The slot is never held together
// with the program-routing store locks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/guarded_value.h"
#include "services/program_routing/source/server.h"
#include "vocabulary/result.h"

namespace pyrrox::program_rule_source {

struct ServedRuleSource {
    std::string instance;  // the journal instance (the token of the listener's paths)
    RuleSourceListener listener;
};

// The slot itself, for callers that check and replace under one lock (the hot
// worker); a holder that fails while holding it leaves it broken for good,
// which its users report as "program_rules_lock_poisoned".
GuardedValue<std::optional<ServedRuleSource>>& rule_source_slot();

// Puts `listener` serving `instance` into the slot and stops the listener the
// slot held. A broken slot stops the new listener instead and fails with
// "program_rules_lock_poisoned".
Result<void> install_rule_source(std::string instance, RuleSourceListener listener);

// Empties the slot and stops the listener it held, if any;
// "program_rules_lock_poisoned" when the slot is broken (it is left as it is).
Result<void> clear_rule_source();

// Whether the slot holds a listener for `instance` whose thread still runs;
// "program_rules_lock_poisoned" when the slot is broken.
Result<bool> rule_source_serves(std::string_view instance);

}  // namespace pyrrox::program_rule_source
