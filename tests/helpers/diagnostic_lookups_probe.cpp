// Runs one diagnostic lookup on a JSON document from the command line, for a
// reviewer, and prints its result as compact JSON:
//   diagnostic_lookups_probe call <function> '<json>'
//       is_runtime_connected, next_dns_no_record_target (the targets array,
//       drained to a list), find_active_node (null for none),
//       node_connect_state_has_target, select_node_connect_state (an object
//       with `finalRuntime` and `afterRuntime`, a missing one null),
//       map_check_result_status (a JSON string), json_string_list,
//       is_dns_in_to_proxy_rule, covers_local_cidrs, string_or_uint_texts;
//       with a further argument <text>: rule_list_contains_ignore_case
//       (<key> <needle>), rule_names_rule_set and rule_uses_rule_set (<tag>)
//   diagnostic_lookups_probe hash <text>      hash_endpoint_address
//   diagnostic_lookups_probe doh <text>       is_https_dns_server_url
//   diagnostic_lookups_probe eq '<a>' '<b>'   json_equal
// Exit status 0 with a result, 1 for a document that does not parse, 2 for bad usage.
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "services/diagnostics/lookups/node_lookups.h"
#include "services/diagnostics/lookups/rule_helpers.h"
#include "services/diagnostics/lookups/runtime_connection.h"
#include "services/diagnostics/lookups/status_words.h"
#include "services/diagnostics/model/json_equal.h"

using namespace pyrrox;
using namespace pyrrox::diagnostic_lookups;
using json::Value;

namespace {

using Args = std::vector<std::string>;  // the texts after the document
using Call = std::function<Value(const Value&, const Args&)>;

Value drained_targets(const Value& targets) {
    Value list = Value::array();
    RecordCursor cursor = array_cursor(targets);
    while (auto target = next_dns_no_record_target(cursor)) list.push_back(std::move(*target));
    return list;
}

Value texts(const std::vector<std::string>& list) { return Value(list); }

// Each function with the count of texts it takes after the document.
const std::map<std::string, std::pair<std::size_t, Call>>& calls() {
    static const std::map<std::string, std::pair<std::size_t, Call>> table{
        {"is_runtime_connected", {0, [](const Value& v, const Args&) { return Value(is_runtime_connected(v)); }}},
        {"next_dns_no_record_target", {0, [](const Value& v, const Args&) { return drained_targets(v); }}},
        {"find_active_node",
         {0, [](const Value& v, const Args&) { return find_active_node(v).value_or(Value(nullptr)); }}},
        {"node_connect_state_has_target",
         {0, [](const Value& v, const Args&) { return Value(node_connect_state_has_target(v)); }}},
        {"select_node_connect_state",
         {0,
          [](const Value& v, const Args&) {
              return select_node_connect_state(json::member_or_null(v, "finalRuntime"),
                                               json::member_or_null(v, "afterRuntime"));
          }}},
        {"map_check_result_status",
         {0,
          [](const Value& v, const Args&) {
              if (!v.is_string()) return Value("the word must be a JSON string");
              return Value(std::string(diagnostic_model::json_text(map_check_result_status(v.get<std::string>()))));
          }}},
        {"json_string_list", {0, [](const Value& v, const Args&) { return texts(json_string_list(v)); }}},
        {"is_dns_in_to_proxy_rule", {0, [](const Value& v, const Args&) { return Value(is_dns_in_to_proxy_rule(v)); }}},
        {"covers_local_cidrs", {0, [](const Value& v, const Args&) { return Value(covers_local_cidrs(v)); }}},
        {"string_or_uint_texts", {0, [](const Value& v, const Args&) { return texts(string_or_uint_texts(v)); }}},
        {"rule_list_contains_ignore_case",
         {2, [](const Value& v, const Args& a) { return Value(rule_list_contains_ignore_case(v, a[0], a[1])); }}},
        {"rule_names_rule_set", {1, [](const Value& v, const Args& a) { return Value(rule_names_rule_set(v, a[0])); }}},
        {"rule_uses_rule_set", {1, [](const Value& v, const Args& a) { return Value(rule_uses_rule_set(v, a[0])); }}},
    };
    return table;
}

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s call <function> '<json>' [text...] | hash <text> | doh <text> | eq '<a>' '<b>'\n",
                 program);
    std::fprintf(stderr, "functions:");
    for (const auto& [name, entry] : calls()) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

int print(const Value& value) {
    std::printf("%s\n", json::to_compact(value).c_str());
    return 0;
}

std::optional<Value> parsed(const std::string& text) {
    auto document = json::parse(text);
    if (!document) {
        std::printf("refused: %s\n", document.failure().text().c_str());
        return std::nullopt;
    }
    return std::move(*document);
}

}  // namespace

int main(int argc, char** argv) {
    const Args args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "hash") return print(Value(hash_endpoint_address(args[1])));
    if (args.size() == 2 && args[0] == "doh") return print(Value(is_https_dns_server_url(args[1])));
    if (args.size() == 3 && args[0] == "eq") {
        auto a = parsed(args[1]), b = parsed(args[2]);
        if (!a || !b) return 1;
        return print(Value(diagnostic_model::json_equal(*a, *b)));
    }
    if (args.size() >= 3 && args[0] == "call") {
        auto found = calls().find(args[1]);
        if (found == calls().end() || args.size() != 3 + found->second.first) return usage(argv[0]);
        auto document = parsed(args[2]);
        if (!document) return 1;
        return print(found->second.second(*document, Args(args.begin() + 3, args.end())));
    }
    return usage(argv[0]);
}
