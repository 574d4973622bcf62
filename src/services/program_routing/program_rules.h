// The program-routing rule model: rules that match programs by executable
// path, directory or process name and send their connections through the
// proxy, directly or nowhere, with the action for programs no rule matches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime_state/enumerations.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

using runtime_state::ProgramRuleAction;

enum class ProgramMatchKind { ExecutablePath, ExecutableDirectory, ProcessName };
enum class ProgramTitleSource { Automatic, Custom };

struct ProgramRule {
    std::string id;
    bool enabled = false;
    std::string display_name;
    ProgramTitleSource title_source = ProgramTitleSource::Automatic;
    std::optional<std::string> primary_exe_path;
    ProgramMatchKind match_kind = ProgramMatchKind::ExecutablePath;
    std::string match_value;
    std::vector<std::string> related_executables;
    ProgramRuleAction action = ProgramRuleAction::Direct;

    bool operator==(const ProgramRule&) const = default;
};

struct ProgramRoutingSettings {
    bool enabled = false;
    ProgramRuleAction unmatched_action = ProgramRuleAction::Direct;
    std::vector<ProgramRule> rules;

    bool operator==(const ProgramRoutingSettings&) const = default;
};

inline constexpr std::size_t kMaxProgramRules = 500;

// The settings unchanged when valid, else a stable code. More than 500 rules or
// an unmatched action "reject": "program_rules_invalid_settings". The checks of
// single rules are not built yet, so settings holding any rule are refused.
Result<ProgramRoutingSettings> validate_program_routing_settings(ProgramRoutingSettings settings);

}  // namespace pyrrox::program_routing
