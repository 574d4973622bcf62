#include "services/program_routing/source/slot.h"

#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_rule_source {

namespace code = program_rules_code;

GuardedValue<std::optional<ServedRuleSource>>& rule_source_slot() {
    static GuardedValue<std::optional<ServedRuleSource>> slot;
    return slot;
}

Result<void> install_rule_source(std::string instance, RuleSourceListener listener) {
    auto slot = rule_source_slot().lock();
    if (!slot) {
        stop_rule_source_listener(listener);
        return fail_code(code::lock_poisoned);
    }
    if (**slot) stop_rule_source_listener((**slot)->listener);
    **slot = ServedRuleSource{std::move(instance), std::move(listener)};
    return {};
}

Result<void> clear_rule_source() {
    auto slot = rule_source_slot().lock();
    if (!slot) return fail_code(code::lock_poisoned);
    if (**slot) stop_rule_source_listener((**slot)->listener);
    **slot = std::nullopt;
    return {};
}

Result<bool> rule_source_serves(std::string_view instance) {
    auto slot = rule_source_slot().lock();
    if (!slot) return fail_code(code::lock_poisoned);
    return **slot && (**slot)->instance == instance && !(**slot)->listener.finished();
}

}  // namespace pyrrox::program_rule_source
