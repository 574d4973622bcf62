// A temporary machine with helpers to lay state files down and look at them.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_state_store::testing_support {

// Binary mode keeps line feeds as they are, so byte comparisons hold. A file that cannot be opened
// reads as an empty string; use read_if_present where absence matters.
inline std::string read_text(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing folders and replaces the whole content. The stream is a temporary, so it is
// closed when the statement ends and the bytes can be read back at once.
inline void write_text(const Path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::optional<std::string> read_if_present(const Path& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_text(path);
}

// A missing folder gives an empty set, because directory_iterator would throw on it.
inline std::set<std::string> names_in(const Path& dir) {
    std::set<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// The time is fixed, so two calls with the same revision serialize to the same text and tests can
// rebuild what they wrote.
inline RuntimeIntentV2 sample_intent(std::uint64_t revision) {
    RuntimeIntentV2 intent;
    intent.revision = revision;
    intent.desired_running = true;
    intent.active_node_id = "node-a";
    intent.proxy_type = runtime_state::ProxyType::Proxy;
    intent.proxy_mode = runtime_state::ProxyMode::Rule;
    intent.settings_revision = 3;
    intent.updated_at = "2025-03-04T05:06:07+00:00";
    return intent;
}

// Paired with sample_intent, an equal revision is a pair at rest, a lower one is pending, and a
// higher one does not hold together.
inline RuntimeSnapshotV2 sample_snapshot(std::uint64_t applied) {
    RuntimeSnapshotV2 snapshot;
    snapshot.applied_intent_revision = applied;
    snapshot.session_active = true;
    snapshot.runtime_status = runtime_state::RuntimeStatus::Connected;
    snapshot.started_at = "2025-03-04T05:06:08+00:00";
    snapshot.updated_at = "2025-03-04T05:06:09+00:00";
    return snapshot;
}

class StateMachine : public ::testing::Test {
protected:
    // Only names the folder; nothing is created until a test or the store does so.
    Path dir() const { return machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box"; }
    RuntimeStatePaths paths() const { return runtime_state_paths_in(dir()); }

    testing::TempMachine machine_;
};

}  // namespace pyrrox::runtime_state_store::testing_support
