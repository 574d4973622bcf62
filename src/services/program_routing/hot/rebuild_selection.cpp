#include "services/program_routing/hot/rebuild_selection.h"

#include <algorithm>
#include <span>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/hot/rebuild_rounds.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::ProgramMatchKind;

// Bytes that are no well-formed UTF-8 stand for themselves, above every code
// point, so that they are never taken for a letter nor for one another.
constexpr UChar32 kIllFormedBase = 0x110000;

std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    while (at < length) {
        const std::int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        out.push_back(c < 0 ? kIllFormedBase + bytes[begin] : c);
    }
    return out;
}

bool is_ascii(UChar32 c) { return c >= 0 && c < 0x80; }

UChar32 fold_ascii(UChar32 c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool has_case(UChar32 c) {
    return c < kIllFormedBase && (u_hasBinaryProperty(c, UCHAR_LOWERCASE) || u_hasBinaryProperty(c, UCHAR_UPPERCASE));
}

PathComparison compare_characters(std::span<const UChar32> value, std::span<const UChar32> path) {
    if (value.size() != path.size()) return PathComparison::different;
    bool undecidable = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const UChar32 a = value[i];
        const UChar32 b = path[i];
        if (a == b) continue;
        if (is_ascii(a) && is_ascii(b)) {
            if (fold_ascii(a) != fold_ascii(b)) return PathComparison::different;
            continue;
        }
        if ((!is_ascii(a) && has_case(a)) || (!is_ascii(b) && has_case(b))) {
            undecidable = true;
            continue;
        }
        return PathComparison::different;
    }
    return undecidable ? PathComparison::undecidable : PathComparison::equal;
}

std::string_view trim_trailing_backslashes(std::string_view text) {
    while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
    return text;
}

PathComparison compare_selector(const RuleSelector& selector, std::string_view path) {
    switch (selector.kind) {
        case ProgramMatchKind::ExecutablePath: return compare_path_text(selector.value, path);
        case ProgramMatchKind::ExecutableDirectory: {
            const std::vector<UChar32> directory = code_points(trim_trailing_backslashes(selector.value));
            const std::vector<UChar32> chars = code_points(path);
            const std::size_t n = directory.size();
            if (chars.size() <= n || chars[n] != '\\') return PathComparison::different;
            return compare_characters(directory, std::span<const UChar32>(chars).first(n));
        }
        case ProgramMatchKind::ProcessName: {
            const std::string_view trimmed = trim_trailing_backslashes(path);
            const std::size_t slash = trimmed.rfind('\\');
            return compare_path_text(selector.value,
                                     slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
        }
    }
    return PathComparison::different;
}

bool is_udp(std::string_view network) {
    return network.size() == 3 && (network[0] | 0x20) == 'u' && (network[1] | 0x20) == 'd' &&
           (network[2] | 0x20) == 'p';
}

bool names_changed_rule(const SelectorMatch& match, const std::vector<std::string>& changed) {
    return match.rule_id && std::find(changed.begin(), changed.end(), *match.rule_id) != changed.end();
}

// Both sides' selectors, built once per selection.
struct SelectionSides {
    std::vector<RuleSelector> before;
    std::vector<RuleSelector> after;

    SelectionSides(const ProgramRoutingSettings& old_rules, const ProgramRoutingSettings& new_rules)
        : before(program_routing::collect_rule_selectors(old_rules.rules)),
          after(program_routing::collect_rule_selectors(new_rules.rules)) {}
};

}  // namespace

PathComparison compare_path_text(std::string_view value, std::string_view path) {
    return compare_characters(code_points(value), code_points(path));
}

SelectorMatch match_program_selectors(const std::vector<RuleSelector>& selectors, std::string_view path,
                                      ProgramRuleAction unmatched_action) {
    for (const RuleSelector& selector : selectors) {
        switch (compare_selector(selector, path)) {
            case PathComparison::equal: return {SelectorOutcome::matched, selector.action, selector.rule_id};
            case PathComparison::undecidable: return {SelectorOutcome::undecidable, selector.action, std::nullopt};
            case PathComparison::different: break;
        }
    }
    return {SelectorOutcome::unmatched, unmatched_action, std::nullopt};
}

std::vector<FlowIdentity> select_rebuild_flows(const ProgramRoutingSettings& before,
                                               const ProgramRoutingSettings& after,
                                               const std::vector<std::string>& changed_rule_ids,
                                               const std::vector<FlowIdentity>& frozen, bool udp_supported) {
    const SelectionSides sides(before, after);
    std::vector<FlowIdentity> selected;
    for (const FlowIdentity& flow : frozen) {
        const SelectorMatch old_match = match_program_selectors(sides.before, flow.process_path, before.unmatched_action);
        if (old_match.outcome == SelectorOutcome::undecidable) continue;
        const SelectorMatch new_match = match_program_selectors(sides.after, flow.process_path, after.unmatched_action);
        if (new_match.outcome == SelectorOutcome::undecidable) continue;
        // Without UDP through the proxy a proxied UDP flow is in effect refused.
        const auto effective = [&](ProgramRuleAction action) {
            return !udp_supported && is_udp(flow.network) && action == ProgramRuleAction::Proxy
                       ? ProgramRuleAction::Reject
                       : action;
        };
        if (effective(old_match.action) == effective(new_match.action)) continue;
        if (names_changed_rule(old_match, changed_rule_ids) || names_changed_rule(new_match, changed_rule_ids)) {
            selected.push_back(flow);
        }
    }
    return selected;
}

bool is_rebuild_scope_limited(const ProgramRoutingSettings& before, const ProgramRoutingSettings& after,
                              const std::vector<std::string>& changed_rule_ids,
                              const std::vector<FlowIdentity>& frozen) {
    if (changed_rule_ids.empty()) return false;
    const SelectionSides sides(before, after);
    return std::any_of(frozen.begin(), frozen.end(), [&](const FlowIdentity& flow) {
        return match_program_selectors(sides.before, flow.process_path, before.unmatched_action).outcome ==
                   SelectorOutcome::undecidable ||
               match_program_selectors(sides.after, flow.process_path, after.unmatched_action).outcome ==
                   SelectorOutcome::undecidable;
    });
}

Result<std::optional<RoutingObservation>> record_rebuild_selection(const Path& dir, const Journal& journal,
                                                                   const std::vector<FlowIdentity>& selected,
                                                                   const RuleRebuild& rebuild, bool scope_limited,
                                                                   Clock& clock, Sleeper& sleeper) {
    return update_rebuild_record(
        dir, journal, rebuild,
        [&](Journal& stored, RuleRebuild& r) {
            r.matched = selected.size() + r.closed + r.skipped;
            r.pending = selected;
            r.round_ids.clear();
            for (const FlowIdentity& flow : selected) r.round_ids.push_back(flow.id);
            r.selected = true;
            r.attempted = selected.empty();
            if (scope_limited) {
                r.capture_limited = true;
                r.capture_error = std::string(code::rebuild_scope_limited.reason());
            }
            r.error = r.capture_error;
            if (selected.empty() && !r.error && !r.capture_limited) r.frozen.clear();
            const std::string_view word = r.error ? rebuild_error_reason(*r.error)
                                          : (!r.capture_limited && r.pending.empty()) ? std::string_view("complete")
                                                                                       : std::string_view("selected");
            return build_rebuild_observation(stored, r, "rebuild-selection", word);
        },
        clock, sleeper);
}

Result<void> run_rebuild_selection_step(const Path& dir, const Journal& worker, Clock& clock, Sleeper& sleeper) {
    if (!worker.rebuild || worker.rebuild->selected) return {};
    const RuleRebuild rebuild = *worker.rebuild;
    auto current = confirm_rebuild_current(dir, worker, rebuild, clock, sleeper);
    if (!current) return current.failure();
    if (!*current) return {};
    const Journal& j = **current;
    const RuleRebuild& r = *j.rebuild;
    if (r.selected) return {};

    auto before = program_routing::read_frozen_policy(dir, r.baseline);
    if (!before) return before.failure();
    auto after = program_routing::read_frozen_policy(dir, r.target);
    if (!after) return after.failure();
    const std::vector<FlowIdentity> selected =
        select_rebuild_flows(*before, *after, r.changed_rule_ids, r.frozen, j.udp_supported);
    const bool limited = is_rebuild_scope_limited(*before, *after, r.changed_rule_ids, r.frozen);

    return queue_recorded_observation(record_rebuild_selection(dir, j, selected, r, limited, clock, sleeper));
}

}  // namespace pyrrox::program_routing_hot
