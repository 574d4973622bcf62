#include "services/network/kill_switch_cleanup/legacy_firewall.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/perf/counters.h"
#include "foundation/timestamp.h"
#include "platform/firewall.h"
#include "platform/known_folders.h"
#include "vocabulary/utf16.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

namespace com = platform::com;
namespace firewall = platform::firewall;
using perf::CounterSlot;

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

Result<platform::Path> roaming_folder() {
    auto folder = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!folder) return fail("config directory not available");
    return folder;
}

// The apartment this call joined, left again at its end when it joined one.
class ApartmentScope {
public:
    ~ApartmentScope() {
        if (joined_) com::co_uninitialize();
    }
    Result<void> enter() {
        std::uint32_t hr = com::co_initialize_ex(com::kCoinitMultithreaded);
        if (hr == com::kSOk || hr == com::kSFalse) {
            joined_ = true;
            return success();
        }
        // The thread lives in another apartment already: use that one.
        if (hr == com::kRpcEChangedMode) return success();
        return fail("CoInitializeEx failed hr=0x" + hex8(hr));
    }

private:
    bool joined_ = false;
};

// The policy's rules collection, or the COM failure's text.
Result<std::unique_ptr<firewall::NetFwRules>> open_rules() {
    std::unique_ptr<firewall::NetFwPolicy2> policy;
    std::uint32_t hr = firewall::co_create_instance(firewall::kClsidNetFwPolicy2, com::kClsctxInprocServer,
                                                    firewall::kIidINetFwPolicy2, &policy);
    if (!com::succeeded(hr)) return com::com_error(hr);
    if (!policy) return com::com_error(com::kEPointer);
    std::unique_ptr<firewall::NetFwRules> rules;
    hr = policy->get_rules(&rules);
    if (!com::succeeded(hr)) return com::com_error(hr);
    if (!rules) return com::com_error(com::kEPointer);
    return rules;
}

std::string marker_document(const Clock& clock) {
    return "{\n  \"groups\": [\n    \"" + std::string(kPyrroxRuleGroupName) + "\",\n    \"" +
           std::string(kZarodeRuleGroupName) + "\"\n  ],\n  \"migratedAt\": \"" +
           timestamp::format_rfc3339_utc(clock.wall_now()) + "\",\n  \"schemaVersion\": 1\n}\n";
}

bool marker_present() {
    auto path = legacy_firewall_marker_path();
    if (!path) return false;
    std::error_code ec;
    return std::filesystem::symlink_status(*path, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace

Result<platform::Path> legacy_firewall_marker_path() {
    auto roaming = roaming_folder();
    if (!roaming) return roaming.failure();
    return *roaming / "pyrrox" / "legacy-firewall-migrated.json";
}

Result<void> remove_legacy_firewall_rules(const RuleGroup& names) {
    auto whole = perf::start_perf_timer(CounterSlot::LegacyFirewallRemove);
    auto session = perf::start_perf_timer(CounterSlot::LegacyFirewallSession);
    ApartmentScope apartment;
    auto rules = [&]() -> Result<std::unique_ptr<firewall::NetFwRules>> {
        if (auto entered = apartment.enter(); !entered) return entered.failure();
        return open_rules();
    }();
    if (!rules) {
        perf::record_perf_counter_failure(session);
        perf::record_perf_counter_failure(whole);
        return rules.failure();
    }
    perf::record_perf_counter_success(session);
    // Every name is tried; a rule that stays is reported, so that no marker
    // is written over a block rule still in force.
    std::string failures;
    for (std::string_view name : names) {
        std::uint32_t hr = (*rules)->remove(utf16::from_utf8(name));
        if (com::succeeded(hr) || hr == com::kHresultFileNotFound) continue;
        failures += (failures.empty() ? "" : "; ") + std::string("legacy firewall rule removal failed name=") +
                    std::string(name) + " hr=0x" + hex8(hr);
    }
    rules->reset();
    if (!failures.empty()) {
        perf::record_perf_counter_failure(whole);
        return fail(failures);
    }
    perf::record_perf_counter_success(whole);
    return success();
}

Result<void> migrate_legacy_firewall_rules(const Clock& clock) {
    if (marker_present()) return success();
    auto pyrrox = remove_legacy_firewall_rules(kPyrroxRules);
    // A firewall that cannot be reached ends the migration; refused rules of
    // the first group do not keep the second from being tried.
    if (!pyrrox && pyrrox.error().rfind("legacy firewall rule removal failed", 0) != 0) return pyrrox;
    auto zarode = remove_legacy_firewall_rules(kZarodeRules);
    if (!pyrrox || !zarode) {
        std::string text = pyrrox ? "" : pyrrox.error();
        if (!zarode) text += (text.empty() ? "" : "; ") + zarode.error();
        return fail(text);
    }
    auto path = legacy_firewall_marker_path();
    if (!path) return path.failure();
    if (auto made = platform::create_directories(path->parent_path()); !made) return made.failure();
    return write_file_atomically(*path, marker_document(clock));
}

Result<std::array<platform::Path, 2>> kill_switch_journal_paths() {
    auto config = app_paths::kernel_config_file();
    if (!config) return config.failure();
    if (!config->has_parent_path()) return fail("sing-box config parent directory unavailable");
    auto roaming = roaming_folder();
    if (!roaming) return roaming.failure();
    return std::array<platform::Path, 2>{config->parent_path() / "kill-switch-state.json",
                                         *roaming / std::string(app_paths::kLegacyClientFolder) / "xray" /
                                             "kill-switch-state.json"};
}

Result<void> remove_kill_switch_journal() {
    auto journals = kill_switch_journal_paths();
    if (!journals) return journals.failure();
    for (const auto& journal : *journals) {
        auto removed = platform::remove_file(journal);
        if (!removed && !platform::is_not_found(removed.failure())) {
            return fail("remove kill switch journal failed path=" + journal.string() + " error=" + removed.error());
        }
    }
    return success();
}

}  // namespace pyrrox::kill_switch_cleanup
