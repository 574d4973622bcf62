#include "services/common/settings/settings_records.h"

#include "foundation/json/text_reader.h"
#include "foundation/ui_language.h"

namespace pyrrox::settings {

using json::Absence;
using json::field;
namespace kind = json::kind;

const json::RecordSchema<RequestRule>& RequestRule::schema() {
    static const auto& s = *new json::RecordSchema<RequestRule>("RequestRule", {
        field<&RequestRule::id, kind::Text>("id", Absence::Required),
        field<&RequestRule::pattern, kind::Text>("pattern", Absence::Required),
        field<&RequestRule::action, kind::Enum<RequestRuleAction>>("action", Absence::Required),
        field<&RequestRule::enabled, kind::Bool>("enabled", Absence::Required),
    });
    return s;
}

const json::RecordSchema<AppSettings>& AppSettings::schema() {
    static const auto& s = *new json::RecordSchema<AppSettings>("AppSettings", {
        json::field_with_default<&AppSettings::language, kind::Text>(
            "language", [](AppSettings& a) { a.language = detect_ui_language(); }),
        field<&AppSettings::proxy_type, kind::Enum<ProxyType>>("proxyType", Absence::Default),
        field<&AppSettings::proxy_mode, kind::Enum<ProxyMode>>("proxyMode", Absence::Default),
        field<&AppSettings::kill_switch_enabled, kind::Bool>("killSwitchEnabled", Absence::Default),
        field<&AppSettings::request_rules, kind::List<kind::Record<RequestRule>>>("requestRules", Absence::Default),
        field<&AppSettings::control_plane_direct_domains, kind::List<kind::Text>>("controlPlaneDirectDomains", Absence::Default),
        field<&AppSettings::network_profile, kind::Enum<NetworkProfile>>("networkProfile", Absence::Default),
        field<&AppSettings::node_quality_sampling_enabled, kind::Bool>("nodeQualitySamplingEnabled", Absence::Default),
        field<&AppSettings::limited_mux_enabled, kind::Bool>("limitedMuxEnabled", Absence::Default),
    });
    return s;
}

const json::RecordSchema<SettingsPatch>& SettingsPatch::schema() {
    using kind::Optional;
    static const auto& s = *new json::RecordSchema<SettingsPatch>("SettingsPatch", {
        field<&SettingsPatch::language, kind::OptText>("language", Absence::Absent),
        field<&SettingsPatch::proxy_type, Optional<kind::Enum<ProxyType>>>("proxyType", Absence::Absent),
        field<&SettingsPatch::proxy_mode, Optional<kind::Enum<ProxyMode>>>("proxyMode", Absence::Absent),
        field<&SettingsPatch::kill_switch_enabled, Optional<kind::Bool>>("killSwitchEnabled", Absence::Absent),
        field<&SettingsPatch::request_rules, Optional<kind::List<kind::Record<RequestRule>>>>("requestRules",
                                                                                             Absence::Absent),
        field<&SettingsPatch::control_plane_direct_domains, Optional<kind::List<kind::Text>>>(
            "controlPlaneDirectDomains", Absence::Absent),
        field<&SettingsPatch::network_profile, Optional<kind::Enum<NetworkProfile>>>("networkProfile",
                                                                                     Absence::Absent),
        field<&SettingsPatch::node_quality_sampling_enabled, Optional<kind::Bool>>("nodeQualitySamplingEnabled",
                                                                                   Absence::Absent),
        field<&SettingsPatch::limited_mux_enabled, Optional<kind::Bool>>("limitedMuxEnabled", Absence::Absent),
    });
    return s;
}

Result<SettingsPatch> SettingsPatch::from_value(const json::Value& value) {
    auto patch = json::record_from_value<SettingsPatch>(value);
    if (!patch) return patch.failure().to_error();
    return std::move(patch).value();
}

SettingsPatch SettingsPatch::whole(const AppSettings& settings) {
    SettingsPatch patch;
    patch.language = settings.language;
    patch.proxy_type = settings.proxy_type;
    patch.proxy_mode = settings.proxy_mode;
    patch.kill_switch_enabled = settings.kill_switch_enabled;
    patch.request_rules = settings.request_rules;
    patch.control_plane_direct_domains = settings.control_plane_direct_domains;
    patch.network_profile = settings.network_profile;
    patch.node_quality_sampling_enabled = settings.node_quality_sampling_enabled;
    patch.limited_mux_enabled = settings.limited_mux_enabled;
    return patch;
}

const json::RecordSchema<SettingsSnapshot>& SettingsSnapshot::schema() {
    static const auto& s = *new json::RecordSchema<SettingsSnapshot>("SettingsSnapshot", {
        field<&SettingsSnapshot::revision, kind::U64>("revision", Absence::Required),
        field<&SettingsSnapshot::settings, kind::Record<AppSettings>>("settings", Absence::Required),
    });
    return s;
}

std::string RequestRule::serialize(const std::vector<RequestRule>& rules) {
    json::Writer w(json::Layout::Compact);
    kind::List<kind::Record<RequestRule>>::write(w, rules);
    return w.take();
}

Result<std::vector<RequestRule>> RequestRule::from_value(const json::Value& value) {
    auto rules = kind::List<kind::Record<RequestRule>>::from_value(value);
    if (!rules) return rules.failure().to_error();
    return std::move(rules).value();
}

std::string AppSettings::serialize() const {
    json::Writer w(json::Layout::Compact);
    json::write_record(w, *this);
    return w.take();
}

json::Value AppSettings::to_value() const {
    // Only a 128-bit member can fail to convert, and settings have none.
    return json::record_to_value(*this).value();
}

std::string SettingsSnapshot::serialize() const {
    json::Writer w(json::Layout::Compact);
    json::write_record(w, *this);
    return w.take();
}

std::string SettingsSnapshot::to_file_text() const {
    json::Writer w(json::Layout::File);
    json::write_record(w, *this);
    return w.take() + "\n";
}

AppSettings apply_settings_patch(AppSettings settings, SettingsPatch patch) {
    if (patch.language) settings.language = std::move(*patch.language);
    if (patch.proxy_type) settings.proxy_type = *patch.proxy_type;
    if (patch.proxy_mode) settings.proxy_mode = *patch.proxy_mode;
    if (patch.kill_switch_enabled) settings.kill_switch_enabled = false;
    if (patch.request_rules) settings.request_rules = std::move(*patch.request_rules);
    if (patch.control_plane_direct_domains) settings.control_plane_direct_domains = std::move(*patch.control_plane_direct_domains);
    if (patch.network_profile) settings.network_profile = *patch.network_profile;
    if (patch.node_quality_sampling_enabled) settings.node_quality_sampling_enabled = *patch.node_quality_sampling_enabled;
    if (patch.limited_mux_enabled) settings.limited_mux_enabled = *patch.limited_mux_enabled;
    return settings;
}

SettingsSnapshot default_settings_snapshot() {
    SettingsSnapshot snapshot;
    snapshot.settings.language = detect_ui_language();
    return snapshot;
}

namespace {

// The older bare form is the settings alone: an object none of whose top-level
// keys is `revision` or `settings`, or an array that does not start with a
// revision number. Only the keys decide, read as far as the text allows: a
// snapshot whose members are damaged (a bad string, a deep value, a wrong
// number) must fail, never come out as the default settings.
bool is_bare_form(std::string_view text) {
    json::TextReader reader(text);
    auto c = reader.parse_whitespace();
    if (c && *c == '[') {
        reader.eat_char();
        auto element = reader.parse_whitespace();
        return !(element && (*element == '-' || (*element >= '0' && *element <= '9')));
    }
    if (!c || *c != '{') return true;
    reader.eat_char();
    bool first = true;
    for (;;) {
        auto more = reader.next_key(first);
        if (!more || !*more) return true;
        auto key = reader.parse_key();
        if (!key) return true;
        if (*key == "revision" || *key == "settings") return false;
        if (!reader.parse_object_colon() || !reader.ignore_value()) return true;
    }
}

}  // namespace

Result<SettingsSnapshot> parse_settings_snapshot(std::string_view text) {
    auto snapshot = json::deserialize_record<SettingsSnapshot>(text);
    if (snapshot) return std::move(snapshot).value();
    if (!is_bare_form(text)) return snapshot.failure().to_error();
    auto bare = json::deserialize_record<AppSettings>(text);
    if (!bare) return bare.failure().to_error();
    return SettingsSnapshot{0, std::move(bare).value()};
}

}  // namespace pyrrox::settings
