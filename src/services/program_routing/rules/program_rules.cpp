#include "services/program_routing/rules/program_rules.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "foundation/json/writer.h"
#include "foundation/program_path.h"
#include "foundation/unicode_case.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"
#include "vocabulary/uuid.h"

namespace pyrrox::program_routing {

using json::Absence;
using json::field;
namespace kind = json::kind;
namespace code = program_rules_code;

const json::RecordSchema<ProgramRule>& ProgramRule::schema() {
    using S = ProgramRule;
    static const auto& s = *new json::RecordSchema<S>(
        "ProgramRule", {
                           field<&S::id, kind::Text>("id", Absence::Required),
                           field<&S::enabled, kind::Bool>("enabled", Absence::Required),
                           field<&S::display_name, kind::Text>("displayName", Absence::Required),
                           field<&S::title_source, kind::Enum<ProgramTitleSource>>("titleSource", Absence::Default),
                           field<&S::primary_exe_path, kind::OptText>("primaryExePath", Absence::Default),
                           field<&S::match_kind, kind::Enum<ProgramMatchKind>>("matchKind", Absence::Required),
                           field<&S::match_value, kind::Text>("matchValue", Absence::Required),
                           field<&S::related_executables, kind::TextList>("relatedExecutables", Absence::Default),
                           field<&S::action, kind::Enum<ProgramRuleAction>>("action", Absence::Required),
                       });
    return s;
}

const json::RecordSchema<ProgramRoutingSettings>& ProgramRoutingSettings::schema() {
    using S = ProgramRoutingSettings;
    static const auto& s = *new json::RecordSchema<S>(
        "ProgramRoutingSettings",
        {
            field<&S::enabled, kind::Bool>("enabled", Absence::Required),
            field<&S::unmatched_action, kind::Enum<ProgramRuleAction>>("unmatchedAction", Absence::Required),
            field<&S::rules, kind::List<kind::Record<ProgramRule>>>("rules", Absence::Required),
        });
    return s;
}

std::string ProgramRoutingSettings::serialize() const {
    json::Writer w(json::Layout::Compact);
    json::write_record(w, *this);
    return w.take();
}

Result<ProgramRoutingSettings> ProgramRoutingSettings::deserialize(std::string_view text) {
    auto settings = json::deserialize_record<ProgramRoutingSettings>(text);
    if (!settings) return settings.failure().to_error();
    return std::move(settings).value();
}

Result<ProgramRoutingSettings> ProgramRoutingSettings::from_value(const json::Value& value) {
    auto settings = json::record_from_value<ProgramRoutingSettings>(value);
    if (!settings) return settings.failure().to_error();
    return std::move(settings).value();
}

Result<json::Value> ProgramRoutingSettings::to_value() const {
    auto value = json::record_to_value(*this);
    if (!value) return value.failure().to_error();
    return std::move(value).value();
}

namespace {

std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (char c : utf8) {
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
    }
    return count;
}

// The four UUID text forms; the "urn:uuid:" prefix only in lower case.
bool is_rule_id(std::string_view id) {
    if (text::equals_ascii_ci(id.substr(0, 9), "urn:uuid:") && !text::starts_with(id, "urn:uuid:")) return false;
    return uuid::parse_uuid(id).has_value();
}

std::string_view kind_name(ProgramMatchKind kind) { return json::enum_name(kind); }

Result<void> check_title(ProgramRule& rule) {
    std::string_view trimmed = text::trim(rule.display_name);
    if (rule.title_source == ProgramTitleSource::Custom && !trimmed.empty()) {
        rule.display_name = std::string(trimmed);
    } else {
        rule.title_source = ProgramTitleSource::Automatic;
        const std::string& path = rule.match_kind == ProgramMatchKind::ExecutableDirectory && rule.primary_exe_path
                                      ? *rule.primary_exe_path
                                      : rule.match_value;
        rule.display_name = std::string(program_path_file_name(path));
    }
    std::size_t length = scalar_count(rule.display_name);
    if (length < 1 || length > kMaxTitleCharacters || has_control_character(rule.display_name)) {
        return fail_code(code::invalid_title);
    }
    return success();
}

// Checks and normalises one rule on its own (everything but the claims of
// related executables across rules).
Result<void> normalize_rule(ProgramRule& rule) {
    switch (rule.match_kind) {
        case ProgramMatchKind::ExecutablePath:
        case ProgramMatchKind::ExecutableDirectory: {
            auto path = normalize_program_path(rule.match_value, rule.match_kind == ProgramMatchKind::ExecutablePath);
            if (!path) return path.failure();
            rule.match_value = std::move(path).value();
            break;
        }
        case ProgramMatchKind::ProcessName: {
            auto name = validate_program_file_name(rule.match_value);
            if (!name) return name.failure();
            rule.match_value = std::move(name).value();
            break;
        }
    }
    return success();
}

Result<void> normalize_executables(ProgramRule& rule) {
    if (rule.related_executables.size() > kMaxRelatedExecutables ||
        (rule.match_kind == ProgramMatchKind::ProcessName && !rule.related_executables.empty())) {
        return fail_code(code::invalid_related);
    }
    if (rule.primary_exe_path) {
        auto primary = normalize_program_path(*rule.primary_exe_path, true);
        if (!primary) return primary.failure();
        rule.primary_exe_path = std::move(primary).value();
    }
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto& entry : rule.related_executables) {
        auto path = normalize_program_path(entry, true);
        if (!path) return path.failure();
        if (seen.insert(to_lower_full(*path)).second) kept.push_back(std::move(path).value());
    }
    rule.related_executables = std::move(kept);
    return success();
}

}  // namespace

Result<ProgramRoutingSettings> validate_program_routing_settings(ProgramRoutingSettings settings) {
    if (settings.rules.size() > kMaxProgramRules || settings.unmatched_action == ProgramRuleAction::Reject) {
        return fail_code(code::invalid_settings);
    }
    std::unordered_set<std::string> ids;
    std::unordered_set<std::string> selectors;
    // Lower-cased executable path -> id of the rule that claims it.
    std::unordered_map<std::string, std::string> claims;
    for (auto& rule : settings.rules) {
        if (!is_rule_id(rule.id) || !ids.insert(rule.id).second) return fail_code(code::invalid_id);
        if (auto normalized = normalize_rule(rule); !normalized) return normalized.failure();
        std::string lowered = to_lower_full(rule.match_value);
        if (!selectors.insert(std::string(kind_name(rule.match_kind)) + ":" + lowered).second) {
            return fail_code(code::duplicate_selector);
        }
        if (auto executables = normalize_executables(rule); !executables) return executables.failure();
        if (rule.match_kind == ProgramMatchKind::ExecutablePath) claims.emplace(std::move(lowered), rule.id);
        if (auto title = check_title(rule); !title) return title.failure();
    }
    // One executable belongs to one rule: as its path or as a related
    // executable. A directory rule's own executables are covered by the
    // directory and claim nothing.
    for (const auto& rule : settings.rules) {
        for (const auto& related : rule.related_executables) {
            if (rule.match_kind == ProgramMatchKind::ExecutableDirectory &&
                path_is_within_directory(related, rule.match_value)) {
                continue;
            }
            auto [at, inserted] = claims.try_emplace(to_lower_full(related), rule.id);
            if (!inserted && at->second != rule.id) return fail_code(code::duplicate_related);
        }
    }
    return settings;
}

bool path_is_within_directory(std::string_view path, std::string_view directory) {
    while (!directory.empty() && directory.back() == '\\') directory.remove_suffix(1);
    std::string prefix = to_lower_full(directory) + "\\";
    return text::starts_with(to_lower_full(path), prefix);
}

std::string_view program_path_file_name(std::string_view path) {
    while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    std::size_t last = path.rfind('\\');
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace pyrrox::program_routing
