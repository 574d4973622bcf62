// The files of a TUN session whose program rules changed, as the rebuild
// tests stage them on a temporary machine: frozen rule sets, a journal with
// the kernel's mode confirmed on at mode revision 2 for a core of pid 4321,
// both rule sets acknowledged, at context revision 7, and the acceptance
// control of that context. Its anchor is the policy reference of the
// control's anchor target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/store.h"
#include "support/fake_time.h"

namespace pyrrox::program_routing_hot::testing_support {

// The n-th connection id of a test's kernel: a hyphenated UUID text.
inline std::string numbered_flow_id(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "6a1d3b5f-9c2e-4d4b-8f8a-%012d", n);
    return text;
}

// Every observation queued so far.
inline std::vector<program_routing::RoutingObservation> drain_observations(
    program_routing::RoutingObservationReceiver& receiver) {
    std::vector<program_routing::RoutingObservation> out;
    while (auto next = receiver.try_receive()) out.push_back(std::move(*next));
    return out;
}

inline runtime_state::ProgramPolicyTarget freeze_rule_set(const program_routing::Path& dir,
                                                         const program_routing::ProgramRoutingSettings& settings,
                                                         std::string_view operation, std::uint64_t revision,
                                                         testing::FakeTime& time) {
    program_routing::SavedSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.settings = settings;
    snapshot.policy_hash = program_routing::compute_policy_hash(settings);
    auto target = program_routing::save_program_rule_policies(dir, snapshot, operation, time, time);
    if (!target) throw std::runtime_error(target.error());
    return *target;
}

// `applied` is in force in the kernel and `accepted` is the newest target.
inline program_routing::Journal confirmed_rule_journal(std::string_view instance, std::string_view anchor,
                                                       const runtime_state::ProgramPolicyTarget& applied,
                                                       const runtime_state::ProgramPolicyTarget& accepted,
                                                       std::uint16_t api_port, testing::FakeTime& time) {
    program_routing::Journal j;
    j.instance = std::string(instance);
    j.port = 40124;
    j.api_port = api_port;
    j.anchor_ref = std::string(anchor);
    j.context_revision = 7;
    j.launch_target = applied;
    j.accepted = accepted;
    j.applied = program_routing::Applied{{}, applied, std::string(64, 'a'), "2025-03-04T05:06:07+00:00"};
    j.blocked = *program_routing::build_publication_slot(j.instance, program_routing::SlotName::Blocked,
                                                         program_routing::Predicate::never(), time);
    j.proxy = *program_routing::build_publication_slot(j.instance, program_routing::SlotName::Proxy,
                                                       program_routing::Predicate::never(), time);
    j.blocked.offered = j.blocked.acknowledged = true;
    j.proxy.offered = j.proxy.acknowledged = true;
    j.desired_enabled = true;
    j.mode_revision = 2;
    j.confirmed_mode_revision = 2;
    j.confirmed_enabled = true;
    runtime_state::ProgramPolicyReceipt core;
    core.core_pid = 4321;
    core.core_creation_time = "133800000000000000";
    j.core = core;
    return j;
}

inline program_routing::Control accepting_control(std::string_view anchor,
                                                  const runtime_state::ProgramPolicyTarget& anchor_target,
                                                  const runtime_state::ProgramPolicyTarget& target) {
    program_routing::Control c;
    c.anchor_ref = std::string(anchor);
    c.anchor = anchor_target;
    c.target = target;
    c.context_revision = 7;
    c.desired_enabled = true;
    c.mode_revision = 2;
    c.updated_at = "2025-03-04T05:06:07+00:00";
    return c;
}

// Writes both files as given (the control's revision raised by its writer).
inline void store_rule_change(const program_routing::Path& dir, const program_routing::Journal& journal,
                              program_routing::Control control, testing::FakeTime& time) {
    if (auto written = program_routing::write_hot_publication(dir, journal); !written) {
        throw std::runtime_error(written.error());
    }
    auto lock = program_routing::lock_program_routing_dir(dir, time, time);
    if (!lock) throw std::runtime_error(lock.error());
    if (auto written = program_routing::write_acceptance_control(dir, control); !written) {
        throw std::runtime_error(written.error());
    }
}

}  // namespace pyrrox::program_routing_hot::testing_support
