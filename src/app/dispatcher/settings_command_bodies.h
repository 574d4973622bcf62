// The bodies of the settings and node-list commands as the dispatcher calls
// them, with the readers of their record arguments: the node list (at most
// 10,000 nodes) and the settings patch.
#pragma once

#include <string>

#include "app/dispatcher/command_table.h"
#include "services/common/settings/settings_records.h"

namespace pyrrox::app::dispatcher {

// The argument readers: the value when it reads, else the reader's text.
Result<json::Value> read_node_list_argument(const json::Value& value);
Result<json::Value> read_settings_patch_argument(const json::Value& value);
// `save_app_settings` replaces the stored settings whole, so its record must
// carry every field (an object with each key, or the array form in full): a
// field left out would silently become its default. Refused with
// "app settings incomplete: missing={key},{key},…" (the absent keys in field
// order); present fields are then read as the settings file's reader reads them.
Result<json::Value> read_app_settings_argument(const json::Value& value);

// A settings snapshot as get_settings and commit_settings answer it; once after
// this process set a damaged settings file aside, with "damagedSettingsKeptAs"
// (its new path) added, so the page tells the user once.
std::string settings_snapshot_answer(const settings::SettingsSnapshot& snapshot);

Result<std::string> apply_nodes_body(CommandCall& call);
Result<std::string> commit_settings_body(CommandCall& call);
Result<std::string> save_app_settings_body(CommandCall& call);
Result<std::string> save_request_rules_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
