/*
 * Answers questions about single routing or DNS rules held as JSON. The list questions go through
 * one visitor that takes a lone string and an array of strings alike, so a rule may write either
 * form; its callers differ in how they compare and in when they stop. Most helpers look at the
 * given rule alone, while the one for the kernel's own rules also walks the rules nested in
 * logical ones.
 */
#include "services/diagnostics/lookups/rule_helpers.h"

#include <cstdint>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_lookups {
namespace {

// Calls `visit` on each string of the value read as a string list, until it
// returns true; whether one did. Nothing is copied.
template <class Visit>
bool any_listed_string(const json::Value* value, Visit visit) {
    if (value == nullptr) return false;
    // A lone string is visited once, as if it stood in an array of one.
    if (value->is_string()) return visit(value->get_ref<const std::string&>());
    if (!value->is_array()) return false;
    for (const json::Value& element : *value) {
        if (element.is_string() && visit(element.get_ref<const std::string&>())) return true;
    }
    return false;
}

bool list_holds_exactly(const json::Value& rule, std::string_view key, std::string_view tag) {
    return any_listed_string(find_member(rule, key), [&](const std::string& s) { return s == tag; });
}

}  // namespace

std::vector<std::string> json_string_list(const json::Value& value) {
    std::vector<std::string> list;
    any_listed_string(&value, [&](const std::string& s) {
        list.push_back(s);
        // Returning false keeps the visitor going, so the whole list is collected; true would stop
        // it after the first string.
        return false;
    });
    return list;
}

bool rule_list_contains_ignore_case(const json::Value& rule, std::string_view key, std::string_view needle) {
    return any_listed_string(find_member(rule, key),
                             [&](const std::string& s) { return text::equals_ascii_ci(s, needle); });
}

bool rule_names_rule_set(const json::Value& rule, std::string_view tag) {
    if (!rule.is_object() || member_is_true(rule, "invert")) return false;
    // Only the exact text "logical" rules a rule out; a missing `type`, or one that is no string,
    // passes.
    if (const std::string* type = string_member(rule, "type"); type != nullptr && *type == "logical") return false;
    return list_holds_exactly(rule, "ruleSet", tag);
}

bool is_dns_in_to_proxy_rule(const json::Value& rule) {
    const std::string* outbound = string_member(rule, "outboundTag");
    return outbound != nullptr && text::equals_ascii_ci(*outbound, "selected-proxy") &&
           rule_list_contains_ignore_case(rule, "inboundTag", "dns-in");
}

bool covers_local_cidrs(const json::Value& rule) {
    for (std::string_view cidr : kLocalCidrs) {
        if (!rule_list_contains_ignore_case(rule, "ip", cidr)) return false;
    }
    return true;
}

bool rule_uses_rule_set(const json::Value& rule, std::string_view tag) {
    // Depth first over the logical rules' inner rules on a stack of its own,
    // so that no nesting depth reaches the call stack.
    std::vector<const json::Value*> pending{&rule};
    while (!pending.empty()) {
        // Refers to the rule itself and not to the stack slot, so it stays valid when the slot is
        // popped and when the stack grows.
        const json::Value& r = *pending.back();
        pending.pop_back();
        if (list_holds_exactly(r, "rule_set", tag)) return true;
        const std::string* type = string_member(r, "type");
        const json::Value* inner = find_member(r, "rules");
        // A logical rule's own `rule_set` has been tested by now; its inner rules come next. In a
        // rule of another type a `rules` array is ignored.
        if (type == nullptr || *type != "logical" || inner == nullptr || !inner->is_array()) continue;
        // Pushed from last to first, so that the first inner rule is popped next: of a and b, b
        // goes in first and a is looked at before it. The pointers lead into the given rule, which
        // must not change during the walk.
        for (auto it = inner->rbegin(); it != inner->rend(); ++it) pending.push_back(&*it);
    }
    return false;
}

std::vector<std::string> string_or_uint_texts(const json::Value& array) {
    std::vector<std::string> texts;
    if (!array.is_array()) return texts;
    for (const json::Value& element : array) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
        else if (auto n = diagnostic_model::unsigned_integer_value(element)) texts.push_back(std::to_string(*n));
    }
    return texts;
}

bool is_https_dns_server_url(std::string_view address) {
    const std::string_view trimmed = text::trim(address);
    const std::size_t separator = trimmed.find("://");
    if (separator == std::string_view::npos) return false;
    const std::string_view scheme = trimmed.substr(0, separator);
    return text::equals_ascii_ci(scheme, "https") || text::equals_ascii_ci(scheme, "https+local");
}

}  // namespace pyrrox::diagnostic_lookups
