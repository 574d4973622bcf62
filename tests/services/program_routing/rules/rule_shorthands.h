// Short names for rule kinds and actions in the program-routing tests' tables.
// They carry a prefix of their own: a bare `Path` would shadow the platform's
// path type for every header read after it.
#pragma once

#include "services/program_routing/rules/program_rules.h"

namespace pyrrox::program_routing::rule_shorthands {

inline constexpr auto ExePath = ProgramMatchKind::ExecutablePath;
inline constexpr auto ExeDir = ProgramMatchKind::ExecutableDirectory;
inline constexpr auto ProcName = ProgramMatchKind::ProcessName;
inline constexpr auto Proxy = ProgramRuleAction::Proxy;
inline constexpr auto Direct = ProgramRuleAction::Direct;
inline constexpr auto Reject = ProgramRuleAction::Reject;

}  // namespace pyrrox::program_routing::rule_shorthands
