#include "app/dispatcher/settings_command_bodies.h"

#include "commands/settings/apply_nodes.h"
#include "commands/settings/settings_commands.h"
#include "commands/shell/shell_event_sink.h"
#include "foundation/json/writer.h"
#include "services/common/settings/settings_store.h"

namespace pyrrox::app::dispatcher {
namespace {

const json::Value& record_argument(const CommandCall& call, std::size_t index) {
    return std::get<json::Value>(call.args.at(index));
}

}  // namespace

std::string settings_snapshot_answer(const settings::SettingsSnapshot& snapshot) {
    std::string text = snapshot.serialize();
    auto kept = settings::take_damaged_settings_notice();
    if (!kept) return text;
    text.pop_back();  // the closing brace
    text += ",\"damagedSettingsKeptAs\":";
    json::append_quoted(text, kept->string());
    return text + "}";
}

Result<json::Value> read_node_list_argument(const json::Value& value) {
    auto nodes = commands::settings_commands::read_node_list(value);
    if (!nodes) return nodes.failure();
    return value;
}

Result<json::Value> read_app_settings_argument(const json::Value& value) {
    const auto& fields = settings::AppSettings::schema().fields();
    std::string missing;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const bool present = value.is_object() ? value.contains(std::string(fields[i].key))
                                               : !value.is_array() || i < value.size();
        if (present) continue;
        if (!missing.empty()) missing += ',';
        missing += fields[i].key;
    }
    if (!missing.empty()) return fail("app settings incomplete: missing=" + missing);
    auto read = json::record_from_value<settings::AppSettings>(value);
    if (!read) return fail(std::move(read).failure().text());
    return value;
}

Result<json::Value> read_settings_patch_argument(const json::Value& value) {
    auto patch = settings::SettingsPatch::from_value(value);
    if (!patch) return patch.failure();
    return value;
}

Result<std::string> apply_nodes_body(CommandCall& call) {
    auto nodes = commands::settings_commands::read_node_list(record_argument(call, 0));
    if (!nodes) return nodes.failure();
    // `authEpoch` (argument 1) was read and takes no part.
    const std::uint64_t session_epoch = std::get<std::uint64_t>(call.args.at(2));
    commands::ShellEventSink events(call.app.shell);
    auto outcome = commands::settings_commands::apply_nodes(events, *call.states.shared, *call.states.session,
                                                  std::move(nodes).value(), session_epoch);
    if (!outcome) return outcome.failure();
    return commands::settings_commands::serialize_apply_nodes_result(*outcome);
}

Result<std::string> commit_settings_body(CommandCall& call) {
    const std::uint64_t expected = std::get<std::uint64_t>(call.args.at(0));
    auto patch = settings::SettingsPatch::from_value(record_argument(call, 1));
    if (!patch) return patch.failure();
    auto committed = commands::settings_commands::commit_settings(*call.states.shared, expected, std::move(patch).value());
    if (!committed) return committed.failure();
    return settings_snapshot_answer(*committed);
}

Result<std::string> save_app_settings_body(CommandCall& call) {
    auto record = json::record_from_value<settings::AppSettings>(record_argument(call, 0));
    if (!record) return record.failure().to_error();
    auto committed = commands::settings_commands::save_app_settings(*call.states.shared, *record);
    if (!committed) return committed.failure();
    return committed->serialize();
}

Result<std::string> save_request_rules_body(CommandCall& call) {
    auto rules = settings::RequestRule::from_value(record_argument(call, 0));
    if (!rules) return rules.failure();
    auto saved = commands::settings_commands::save_request_rules(*call.states.shared, std::move(rules).value());
    if (!saved) return saved.failure();
    return std::string("null");
}

}  // namespace pyrrox::app::dispatcher
