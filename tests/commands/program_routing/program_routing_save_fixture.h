// What the save, query, freeze and hand-over tests share: a temporary machine,
// program-routing settings with one rule per name, save requests with fresh
// ids, the files of the program-routing folder, and the dispatcher on a
// recording shell for the commands themselves.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "commands/program_routing/program_routing_save.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::program_routing::test {

namespace fs = std::filesystem;
using pyrrox::program_routing::ProgramMatchKind;
using pyrrox::program_routing::ProgramRule;
using pyrrox::program_routing::ProgramRuleAction;

// "00000000-0000-4000-8000-<n in 12 digits>".
inline std::string uuid_for(unsigned n, unsigned family = 0) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012u", family, n);
    return text;
}

// Enabled or not, with one process-name rule per name (already in the
// normalised form the store keeps).
inline ProgramRoutingSettings settings_with(bool enabled, std::vector<std::string> names) {
    ProgramRoutingSettings settings;
    settings.enabled = enabled;
    unsigned n = 0;
    for (auto& name : names) {
        ProgramRule rule;
        rule.id = uuid_for(++n, 0xfeed);
        rule.enabled = true;
        rule.display_name = name;
        rule.match_kind = ProgramMatchKind::ProcessName;
        rule.match_value = std::move(name);
        rule.action = ProgramRuleAction::Proxy;
        settings.rules.push_back(std::move(rule));
    }
    return settings;
}

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::optional<ino_t> inode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_ino;
}

class SaveMachine : public ::testing::Test {
protected:
    ~SaveMachine() override { operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false; }

    fs::path dir() const { return machine_.roaming_app_data() / "pyrrox-desktop" / "program-routing"; }
    fs::path saved_path() const { return dir() / "saved.json"; }
    std::string saved_bytes() const { return fs::exists(saved_path()) ? read_bytes(saved_path()) : "<absent>"; }

    SaveRequest request(const ProgramRoutingSettings& settings, std::uint64_t expected, std::uint64_t local = 0,
                        unsigned editor = 1) {
        SaveRequest r;
        r.operation_id = uuid_for(++operations_);
        r.editor_session_id = uuid_for(editor, 0xed);
        r.local_revision = local ? local : ++local_revisions_;
        r.expected_saved_revision = expected;
        r.settings = settings;
        return r;
    }
    Result<SaveOutcome> save(const SaveRequest& r) { return run_program_routing_save(r, time_, time_); }
    // A save that must succeed.
    SaveOutcome saved(const SaveRequest& r) {
        auto outcome = save(r);
        if (!outcome) throw std::runtime_error("save failed: " + outcome.error());
        return std::move(outcome).value();
    }
    // Moves the store to `revision` with settings that change each time.
    void advance_to(std::uint64_t revision) {
        for (auto now = current_revision(); now < revision; ++now) {
            saved(request(settings_with(false, {"step" + std::to_string(now + 1) + ".exe"}), now));
        }
    }
    std::uint64_t current_revision() {
        auto snapshot = read_saved_snapshot();
        return snapshot ? snapshot->revision : 0;
    }
    void use_proxy_type(runtime_state::ProxyType type) {
        pyrrox::settings::SettingsPatch patch;
        patch.proxy_type = type;
        auto current = pyrrox::settings::load_app_settings();
        ASSERT_TRUE(current) << current.error();
        ASSERT_TRUE(pyrrox::settings::save_settings_snapshot(current->revision, patch));
    }
    void hold_diagnostics_gate() { operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = true; }

    pyrrox::testing::TempMachine machine_;
    pyrrox::testing::FakeTime time_;
    unsigned operations_ = 0;
    std::uint64_t local_revisions_ = 0;
};

// `Machine` with the dispatcher answering on a recording shell: `call` gives
// "ok: <answer>" or "failed: <text>".
template <class Machine>
class CommandsOn : public Machine {
protected:
    CommandsOn() {
        shell_.set_invoke_handler(app::dispatcher::invoke_handler(app_));
        (void)shell_.run(nullptr);
    }
    std::string call(const std::string& command, nlohmann::json payload) {
        auto answer = shell_.invoke("main", command, std::move(payload), "pyrrox-app://localhost/index.html");
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    pyrrox::testing::FakeDesktopShell shell_;
    ManagedStates states_;
    WorkerPool tasks_{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking_{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle app_{shell_, states_, tasks_, blocking_};
};

}  // namespace pyrrox::commands::program_routing::test
