// What the program-routing file tests share: raw file bytes in and out, a
// policy target naming a frozen policy, and settings frozen as a save would.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_hash.h"

namespace pyrrox::program_routing::test {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spill(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline ProgramPolicyTarget target_named(std::string ref) {
    ProgramPolicyTarget t;
    t.policy_ref = std::move(ref);
    t.policy_hash = std::string(64, 'b');
    t.payload_hash = std::string(64, 'c');
    t.source_saved_revision = 2;
    t.operation_id = "5f0c8a2e-7b1d-4c3e-9a6f-2d8e1b4c7a90";
    return t;
}

// `settings` frozen in `dir` as saved revision `revision` by `operation`.
inline ProgramPolicyTarget freeze_saved_settings(const Path& dir, const ProgramRoutingSettings& settings,
                                                 std::string_view operation, std::uint64_t revision, Clock& clock,
                                                 Sleeper& sleeper) {
    SavedSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.settings = settings;
    snapshot.policy_hash = compute_policy_hash(settings);
    auto target = save_program_rule_policies(dir, snapshot, operation, clock, sleeper);
    if (!target) throw std::runtime_error(target.error());
    return *target;
}

}  // namespace pyrrox::program_routing::test
