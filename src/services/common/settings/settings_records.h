// The user's settings: AppSettings, the request rules inside it, and the
// snapshot with the store's revision that settings.json holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "vocabulary/result.h"
#include "runtime_state/enumerations.h"

namespace pyrrox::settings {

using runtime_state::ProxyMode;
using runtime_state::ProxyType;

enum class NetworkProfile { Stable, Throughput };
enum class RequestRuleAction { ForceDirect, ForceProxy, Block };

struct RequestRule {
    std::string id;
    std::string pattern;
    RequestRuleAction action = RequestRuleAction::ForceDirect;
    bool enabled = false;

    bool operator==(const RequestRule&) const = default;
    static const json::RecordSchema<RequestRule>& schema();

    // The compact form of a list of rules (a JSON array).
    static std::string serialize(const std::vector<RequestRule>& rules);
    // A list of rules from a parsed value (the commands' requestRules argument).
    static Result<std::vector<RequestRule>> from_value(const json::Value& value);
};

// Member initialisers are the readers' defaults, except the language, which is
// asked of the UI language detection when (and only when) it is missing.
struct AppSettings {
    std::string language;
    ProxyType proxy_type = ProxyType::Tun;
    ProxyMode proxy_mode = ProxyMode::Global;
    bool kill_switch_enabled = false;
    std::vector<RequestRule> request_rules;
    std::vector<std::string> control_plane_direct_domains;
    NetworkProfile network_profile = NetworkProfile::Stable;
    bool node_quality_sampling_enabled = true;
    bool limited_mux_enabled = false;

    bool operator==(const AppSettings&) const = default;
    static const json::RecordSchema<AppSettings>& schema();

    std::string serialize() const;
    json::Value to_value() const;
};

struct SettingsSnapshot {
    std::uint64_t revision = 0;
    AppSettings settings;

    bool operator==(const SettingsSnapshot&) const = default;
    static const json::RecordSchema<SettingsSnapshot>& schema();

    std::string serialize() const;
    // Exactly the bytes the store writes: the file layout and one line feed.
    std::string to_file_text() const;
};

// A change of settings: every member present replaces the stored one.
struct SettingsPatch {
    std::optional<std::string> language;
    std::optional<ProxyType> proxy_type;
    std::optional<ProxyMode> proxy_mode;
    std::optional<bool> kill_switch_enabled;
    std::optional<std::vector<RequestRule>> request_rules;
    std::optional<std::vector<std::string>> control_plane_direct_domains;
    std::optional<NetworkProfile> network_profile;
    std::optional<bool> node_quality_sampling_enabled;
    std::optional<bool> limited_mux_enabled;

    bool operator==(const SettingsPatch&) const = default;
    static const json::RecordSchema<SettingsPatch>& schema();

    // The object form (absent and null keys leave the field absent, other keys
    // ignored) or an array of exactly nine, nulls for absent fields.
    static Result<SettingsPatch> from_value(const json::Value& value);
    // Every field of `settings` present.
    static SettingsPatch whole(const AppSettings& settings);
};

// The settings with the patch applied. A patch that carries the kill switch,
// whatever its value, turns it off: it is only ever switched on elsewhere.
AppSettings apply_settings_patch(AppSettings settings, SettingsPatch patch);

// Revision 0 and every member at its default.
SettingsSnapshot default_settings_snapshot();

// The text of a settings file: the snapshot form, or the older bare form (the
// settings alone, read as revision 0). A snapshot-form text that does not read
// is a failure, never the default settings.
Result<SettingsSnapshot> parse_settings_snapshot(std::string_view text);

}  // namespace pyrrox::settings

namespace pyrrox::json {

template <>
struct EnumInfo<settings::NetworkProfile> {
    static constexpr std::array<std::string_view, 2> names{"stable", "throughput"};
};
template <>
struct EnumInfo<settings::RequestRuleAction> {
    static constexpr std::array<std::string_view, 3> names{"forceDirect", "forceProxy", "block"};
};

}  // namespace pyrrox::json
