// The program-routing rule model: rules that match programs by executable
// path, directory or process name and send their connections through the
// proxy, directly or nowhere, with the action for programs no rule matches.
// Every rule set that enters the system passes the validation below, which
// returns it in the one normalised form that is stored and hashed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/program_path.h"  // normalize_program_path, validate_program_file_name
#include "runtime_state/enumerations.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

using runtime_state::ProgramRuleAction;

enum class ProgramMatchKind { ExecutablePath, ExecutableDirectory, ProcessName };
enum class ProgramTitleSource { Automatic, Custom };

}  // namespace pyrrox::program_routing

namespace pyrrox::json {

template <>
struct EnumInfo<program_routing::ProgramMatchKind> {
    static constexpr std::array<std::string_view, 3> names{"executablePath", "executableDirectory", "processName"};
};
template <>
struct EnumInfo<program_routing::ProgramTitleSource> {
    static constexpr std::array<std::string_view, 2> names{"automatic", "custom"};
};

}  // namespace pyrrox::json

namespace pyrrox::program_routing {

// Records with a key table; they are kept plain aggregates (no RecordForms
// base) so that callers can still brace-initialise them.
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
    static const json::RecordSchema<ProgramRule>& schema();
    // Which member a key names (exact, case-sensitive), or nothing for a key
    // every reader skips.
    static std::optional<std::size_t> deserialize_field(std::string_view key) { return schema().identify_field(key); }
};

struct ProgramRoutingSettings {
    bool enabled = false;
    ProgramRuleAction unmatched_action = ProgramRuleAction::Direct;
    std::vector<ProgramRule> rules;

    bool operator==(const ProgramRoutingSettings&) const = default;
    static const json::RecordSchema<ProgramRoutingSettings>& schema();

    // Compact JSON, members in declared order.
    std::string serialize() const;
    static Result<ProgramRoutingSettings> deserialize(std::string_view text);
    static Result<ProgramRoutingSettings> from_value(const json::Value& value);
    Result<json::Value> to_value() const;
};

inline constexpr std::size_t kMaxProgramRules = 500;
inline constexpr std::size_t kMaxRelatedExecutables = 100;
inline constexpr std::size_t kMaxTitleCharacters = 120;

// The settings in normalised form (paths rewritten, related executables
// without repeats, titles trimmed or derived), or the code of the first failed
// check: "program_rules_invalid_settings", "program_rules_invalid_id",
// "program_rules_invalid_path", "program_rules_invalid_filename",
// "program_rules_duplicate_selector", "program_rules_invalid_related",
// "program_rules_invalid_title", "program_rules_duplicate_related".
Result<ProgramRoutingSettings> validate_program_routing_settings(ProgramRoutingSettings settings);

// Whether `path` lies inside `directory` at any depth, letter case ignored and
// trailing backslashes of the directory ignored; a path equal to the directory
// is not inside it.
bool path_is_within_directory(std::string_view path, std::string_view directory);

// The last component of a path, trailing backslashes ignored.
std::string_view program_path_file_name(std::string_view path);

}  // namespace pyrrox::program_routing
