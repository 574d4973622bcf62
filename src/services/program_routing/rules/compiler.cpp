/*
 * Turns program rules into two predicates, blocked and proxy, plus a hash over both. Each selector
 * becomes one regular-expression atom, and the atoms are grouped into paths, directories and
 * names. Precedence is built from negations: a weaker group applies only where no stronger group
 * matches, whatever action the stronger selector has. The unmatched action and the lack of UDP
 * support are worked in last, before the hash is taken.
 */
#include "services/program_routing/rules/compiler.h"

#include <optional>

#include "foundation/sha256.h"

namespace pyrrox::program_routing {

const json::RecordSchema<Content>& Content::schema() {
    using S = Content;
    using json::Absence;
    using json::field;
    // Built once and deliberately never destroyed, so it stays usable while other static objects
    // are torn down at exit.
    static const auto& s = *new json::RecordSchema<S>("Content", {
                                                        field<&S::blocked, PredicateKind>("blocked", Absence::Required),
                                                        field<&S::proxy, PredicateKind>("proxy", Absence::Required),
                                                        field<&S::hash, json::kind::Text>("hash", Absence::Required),
                                                    });
    return s;
}

std::string program_atom_regex(const RuleSelector& selector) {
    // The directory pattern adds its own separator, so a kept trailing backslash would demand two
    // in a row. "C:\Apps\" and "C:\Apps" both give (?i)^C:\\Apps\\.*\.exe$.
    std::string_view value = selector.value;
    while (!value.empty() && value.back() == '\\') value.remove_suffix(1);
    std::string escaped;
    for (char c : value) {
        if (std::string_view(".+*?()|[]{}^$\\").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    switch (selector.kind) {
        case ProgramMatchKind::ExecutablePath:
            return "(?i)^" + escaped + "$";
        case ProgramMatchKind::ExecutableDirectory:
            // The separator after the directory keeps "C:\Apps" from covering "C:\Apps2\x.exe".
            return "(?i)^" + escaped + R"(\\.*\.exe$)";
        case ProgramMatchKind::ProcessName:
            // The optional folder part must end in a backslash, so "app.exe" matches
            // "C:\Apps\app.exe" but not "C:\Apps\myapp.exe".
            return R"((?i)^(?:.*\\)?)" + escaped + "$";
    }
    return {};
}

namespace {

Predicate process_atom(const RuleSelector& selector) {
    return Predicate::of_atom({{"process_path_regex", json::Value::array({program_atom_regex(selector)})}});
}

}  // namespace

Content compile_program_predicate(const ProgramRoutingSettings& settings, bool udp_supported) {
    const std::vector<RuleSelector> selectors = collect_rule_selectors(settings.rules);
    std::vector<Predicate> atoms;
    // These hold positions that are valid in both selectors and atoms, which run in parallel:
    // atoms[i] belongs to selectors[i].
    std::vector<std::size_t> paths, directories, names;
    for (std::size_t i = 0; i < selectors.size(); ++i) {
        atoms.push_back(process_atom(selectors[i]));
        switch (selectors[i].kind) {
            case ProgramMatchKind::ExecutablePath:
                paths.push_back(i);
                break;
            case ProgramMatchKind::ExecutableDirectory:
                directories.push_back(i);
                break;
            case ProgramMatchKind::ProcessName:
                names.push_back(i);
                break;
        }
    }
    // Without an action it takes the atoms of all actions, which is what the exclusions need.
    auto atoms_of = [&](const std::vector<std::size_t>& positions, std::optional<ProgramRuleAction> action) {
        std::vector<Predicate> out;
        for (std::size_t i : positions) {
            if (!action || selectors[i].action == *action) out.push_back(atoms[i]);
        }
        return out;
    };
    // These three include direct selectors. That is how a direct rule keeps its programs out of
    // the weaker groups although no match is built for it.
    const Predicate any_path = any_of(atoms_of(paths, std::nullopt));
    const Predicate any_directory = any_of(atoms_of(directories, std::nullopt));
    const Predicate any_name = any_of(atoms_of(names, std::nullopt));

    // The parent of a directory: the longest shorter directory that contains
    // it (the later one among equally long ones).
    std::vector<std::vector<std::size_t>> children(selectors.size());
    for (std::size_t d : directories) {
        std::optional<std::size_t> parent;
        for (std::size_t e : directories) {
            const std::string& outer = selectors[e].value;
            // An equally long directory is skipped, so none becomes its own parent and two equal
            // ones do not exclude each other.
            if (outer.size() >= selectors[d].value.size() || !path_is_within_directory(selectors[d].value, outer)) {
                continue;
            }
            if (!parent || outer.size() >= selectors[*parent].value.size()) parent = e;
        }
        // Recording the nearest parent is enough. With C:\A, C:\A\B and C:\A\B\C, excluding B from
        // A already excludes everything under C.
        if (parent) children[*parent].push_back(d);
    }

    auto match = [&](ProgramRuleAction action) {
        std::vector<Predicate> own_directories;
        for (std::size_t d : directories) {
            if (selectors[d].action != action) continue;
            // With C:\A set to proxy and C:\A\B to direct, the proxy term reads "in A and not in
            // B", so a program in B is not proxied through A.
            own_directories.push_back(
                all_of({atoms[d], negate_predicate(any_of(atoms_of(children[d], std::nullopt)))}));
        }
        return any_of({
            any_of(atoms_of(paths, action)),
            all_of({any_of(std::move(own_directories)), negate_predicate(any_path)}),
            all_of({any_of(atoms_of(names, action)), negate_predicate(any_of({any_path, any_directory}))}),
        });
    };

    std::vector<Predicate> blocked_terms{match(ProgramRuleAction::Reject)};
    std::vector<Predicate> proxy_terms{match(ProgramRuleAction::Proxy)};
    if (settings.unmatched_action == ProgramRuleAction::Proxy) {
        proxy_terms.push_back(negate_predicate(any_of({any_path, any_directory, any_name})));
    }
    Predicate proxy = any_of(std::move(proxy_terms));
    if (!udp_supported) {
        // Must be built while proxy still covers all networks; the next line narrows it to TCP,
        // after which the UDP flows could no longer be singled out.
        blocked_terms.push_back(all_of({proxy, Predicate::network("udp")}));
        proxy = all_of({std::move(proxy), Predicate::network("tcp")});
    }
    Predicate blocked = any_of(std::move(blocked_terms));

    Content content;
    // Taken before the two predicates are moved out, with blocked first; swapping the order would
    // change the hash of the same rules.
    content.hash = sha256_hex("[" + blocked.serialize() + "," + proxy.serialize() + "]");
    content.blocked = std::move(blocked);
    content.proxy = std::move(proxy);
    return content;
}

}  // namespace pyrrox::program_routing
