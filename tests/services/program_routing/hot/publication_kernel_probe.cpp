// Starts the stand-in kernel of a TUN launch (in a process with the machine's
// elevated environment and the flow channel the test names) with the
// launch's rule source serving its two rule sets, and drives the hot steps as
// the publisher's passes would:
//   - the content step, pass by pass, for a changed accepted target, while
//     the kernel's own revalidations (once a second) acknowledge each stage;
//   - the mode switched on, then synthetic flows of the programs the new
//     content proxies and blocks;
//   - rebuild records written into the journal for synthetic flows, and the
//     round step run once per pass.
// Prints one JSON object with what each part saw.
//   publication_kernel_probe <resource folder> <VLESS server port> <flow socket>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/program_routing/rules/compiler.h"
#include "services/program_routing/rules/connections.h"
#include "services/program_routing/rules/frozen_policy.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/hot/content_step.h"
#include "services/program_routing/hot/rebuild_freeze.h"
#include "services/program_routing/hot/rebuild_rounds.h"
#include "services/program_routing/hot/rebuild_selection.h"
#include "support/flow_client.h"
#include "hot_kernel_probe.h"
#include "program_rule_settings.h"

using namespace pyrrox;
namespace pr = pyrrox::program_routing;
namespace hot = pyrrox::program_routing_hot;
namespace probe = pyrrox::program_routing_hot::kernel_probe;

namespace {

constexpr const char* kProxied = "C:\\Apps\\proxied.exe";
constexpr const char* kBlocked = "C:\\Apps\\blocked.exe";
// Of the rule change: alpha and gamma stay unmatched, beta gets a rule.
constexpr const char* kAlpha = "C:\\Apps\\alpha.exe";
constexpr const char* kBeta = "C:\\Apps\\beta.exe";
constexpr const char* kGamma = "C:\\Apps\\gamma.exe";
constexpr auto kKernelLimit = std::chrono::seconds(30);

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

class Passes {
public:
    Passes(const probe::TunKernel& kernel, const std::string& socket)
        : kernel_(kernel), dir_(kernel.dir), flows_(socket) {}

    // "phase/code" of the observations queued since the last call whose phase
    // starts with `prefix` (the rule source's, the content step's, the rounds').
    std::vector<std::string> drain(std::string_view prefix = {}) {
        std::vector<std::string> seen;
        while (auto next = observations_->try_receive()) {
            if (next->phase.starts_with(prefix)) seen.push_back(next->phase + "/" + next->code);
            if (next->phase.starts_with("source-")) fetches_.push_back(next->phase + "/" + next->code);
        }
        return seen;
    }

    // The launch content confirmed, then a changed target accepted and moved
    // through its stages by one content step per pass.
    nlohmann::json publish() {
        nlohmann::json out;
        out["launchAcknowledged"] = probe::wait_for_journal(dir_, probe::both_acknowledged);
        launch_target_ = probe::stored_journal(dir_).accepted;
        auto launched = hot::publish_content_step(dir_, probe::stored_journal(dir_));
        out["launchStep"] = launched ? nullptr : nlohmann::json(launched.error());
        const pr::Journal first = probe::stored_journal(dir_);
        out["launchApplied"] = first.applied && first.applied->target == launch_target_;
        out["launchObservations"] = drain("content-load");

        // From now on blocked.exe is blocked and proxied.exe proxied.
        auto frozen = pr::freeze_program_policy_under_new_operation([](const pr::Path&) -> Result<pr::SavedSnapshot> {
            pr::SavedSnapshot snapshot;
            snapshot.revision = 1;
            snapshot.settings = hot::testing_support::content_settings(
                {{kProxied, pr::ProgramRuleAction::Proxy}, {kBlocked, pr::ProgramRuleAction::Reject}});
            snapshot.policy_hash = pr::compute_policy_hash(snapshot.settings);
            return snapshot;
        });
        if (!frozen) return {{"error", "freeze: " + frozen.error()}};
        target_ = *frozen;
        if (!probe::change_control(dir_, [&](pr::Control& c) { c.target = target_; })) return {{"error", "control"}};
        if (auto synced = pr::sync_journal_with_acceptance(dir_, first); !synced) {
            return {{"error", "sync: " + synced.error()}};
        }
        out["queued"] = probe::stored_journal(dir_).queued == target_;

        const int blocked_updates = probe::count_in_file(kernel_.log, "updated rule-set program-blocked");
        const int proxy_updates = probe::count_in_file(kernel_.log, "updated rule-set program-proxy");
        // The rule source writes the slots' flags from its own thread at any
        // moment; only the step clears an acknowledgement, so a call that
        // found both slots acknowledged must move the publication on.
        nlohmann::json calls = nlohmann::json::array();
        int idle = 0, idle_while_acknowledged = 0;
        fetches_.clear();
        const auto deadline = std::chrono::steady_clock::now() + kKernelLimit;
        for (;;) {
            const pr::Journal before = probe::stored_journal(dir_);
            if (before.applied && before.applied->target == target_ && !before.active) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                out["timedOut"] = true;
                break;
            }
            auto result = hot::publish_content_step(dir_, before);
            if (!result) {
                out["stepError"] = result.error();
                break;
            }
            const auto seen = drain("content-load");
            const pr::Journal after = probe::stored_journal(dir_);
            if (seen.empty()) {
                if (probe::both_acknowledged(before)) ++idle_while_acknowledged;
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            calls.push_back({{"observations", seen},
                             {"idleBefore", idle},
                             {"phase", after.active ? nlohmann::json(after.active->phase) : nullptr},
                             {"blockedTag", after.blocked.etag != before.blocked.etag},
                             {"proxyTag", after.proxy.etag != before.proxy.etag},
                             {"acknowledgedAfter", probe::both_acknowledged(after)}});
            idle = 0;
        }
        drain();
        out["idleWhileAcknowledged"] = idle_while_acknowledged;
        out["fetches"] = fetches_;
        out["calls"] = calls;
        out["blockedUpdates"] = probe::count_in_file(kernel_.log, "updated rule-set program-blocked") - blocked_updates;
        out["proxyUpdates"] = probe::count_in_file(kernel_.log, "updated rule-set program-proxy") - proxy_updates;

        const pr::Journal done = probe::stored_journal(dir_);
        const pr::Content content = pr::compile_program_predicate(*pr::read_frozen_policy(dir_, target_),
                                                                  done.udp_supported);
        out["applied"] = done.applied && done.applied->target == target_ && done.applied->content_hash == content.hash;
        out["confirmedAtUtc"] = done.applied && done.applied->confirmed_at.ends_with("+00:00");
        out["active"] = done.active.has_value();
        out["contentError"] = optional_text(done.content_error);
        out["blockedHoldsContent"] = done.blocked.predicate == content.blocked;
        out["acknowledged"] = probe::both_acknowledged(done);
        return out;
    }

    // The mode switched on for the new content, then one flow of each program.
    nlohmann::json route() {
        nlohmann::json out;
        probe::want_mode(dir_, true);
        auto switched = probe::run_mode_pass(*kernel_.client, dir_);
        out["modeStep"] = switched ? nullptr : nlohmann::json(switched.error());
        const pr::Journal j = probe::stored_journal(dir_);
        out["confirmedOn"] = j.confirmed_enabled == true && j.confirmed_mode_revision == j.mode_revision;
        drain();
        out["proxied"] = flows_.open("tun-in", "tcp", "172.19.0.1:40001", "example.test:443", kProxied);
        out["blocked"] = flows_.open("tun-in", "tcp", "172.19.0.1:40002", "example.test:443", kBlocked);
        proxied_flow_ = out["proxied"].value("id", "");
        return out;
    }

    // Two flows each of alpha.exe, beta.exe and gamma.exe open while the
    // session is connected with the mode on; then a target that adds a rule
    // proxying beta.exe: the freeze before its content is published, the
    // content published by one step per pass, the selection, and the rounds
    // until none is left.
    nlohmann::json rule_change() {
        nlohmann::json out;
        nlohmann::json programs;
        int port = 43000;
        for (const char* program : {kAlpha, kBeta, kGamma}) {
            for (int i = 0; i < 2; ++i) {
                auto flow = flows_.open("tun-in", "tcp", "172.19.0.1:" + std::to_string(port++), "example.test:443",
                                        program);
                programs[program].push_back(flow.value("id", ""));
            }
        }
        out["programs"] = programs;
        out["proxied"] = proxied_flow_;

        auto changed = pr::freeze_program_policy_under_new_operation([](const pr::Path&) -> Result<pr::SavedSnapshot> {
            pr::SavedSnapshot snapshot;
            snapshot.revision = 2;
            snapshot.settings = hot::testing_support::content_settings({{kProxied, pr::ProgramRuleAction::Proxy},
                                                                        {kBlocked, pr::ProgramRuleAction::Reject},
                                                                        {kBeta, pr::ProgramRuleAction::Proxy}});
            snapshot.policy_hash = pr::compute_policy_hash(snapshot.settings);
            return snapshot;
        });
        if (!changed) return {{"error", "freeze policy: " + changed.error()}};
        if (!probe::change_control(dir_, [&](pr::Control& c) { c.target = *changed; })) return {{"error", "control"}};
        if (auto synced = pr::sync_journal_with_acceptance(dir_, probe::stored_journal(dir_)); !synced) {
            return {{"error", "sync: " + synced.error()}};
        }
        drain();

        const auto ops = hot::system_control_api_ops();
        auto frozen = hot::freeze_rule_rebuild(*kernel_.client, probe::stored_journal(dir_).instance, dir_, ops);
        out["freeze"] = frozen ? nullptr : nlohmann::json(frozen.error());
        const pr::Journal after_freeze = probe::stored_journal(dir_);
        if (!after_freeze.rebuild) return {{"error", "no rebuild frozen"}, {"freeze", out["freeze"]}};
        out["frozen"] = ids_of(after_freeze.rebuild->frozen);
        out["changedRuleIds"] = after_freeze.rebuild->changed_rule_ids;
        out["frozenError"] = optional_text(after_freeze.rebuild->error);
        out["freezeObservations"] = drain("rebuild-");

        // The new content goes to the kernel, one step per pass.
        const auto deadline = std::chrono::steady_clock::now() + kKernelLimit;
        for (;;) {
            const pr::Journal j = probe::stored_journal(dir_);
            if (j.applied && j.applied->target == *changed && !j.active && probe::both_acknowledged(j)) break;
            if (std::chrono::steady_clock::now() >= deadline) return {{"error", "content not applied in time"}};
            if (auto step = hot::publish_content_step(dir_, j); !step) return {{"error", "content: " + step.error()}};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        target_ = *changed;
        drain();

        auto selected = hot::run_rebuild_selection_step(dir_, probe::stored_journal(dir_));
        out["selection"] = selected ? nullptr : nlohmann::json(selected.error());
        const pr::RuleRebuild chosen = *probe::stored_journal(dir_).rebuild;
        out["pending"] = ids_of(chosen.pending);
        out["matched"] = chosen.matched;
        out["selectionObservations"] = drain("rebuild-");

        nlohmann::json passes = nlohmann::json::array();
        for (int pass = 0; pass < 3; ++pass) {
            auto result = hot::run_rebuild_round_step(*kernel_.client, dir_, probe::stored_journal(dir_), ops);
            const pr::RuleRebuild r = *probe::stored_journal(dir_).rebuild;
            passes.push_back({{"result", result ? nlohmann::json(nullptr) : nlohmann::json(result.error())},
                              {"closed", r.closed},
                              {"attempted", r.attempted},
                              {"error", optional_text(r.error)},
                              {"observations", drain("rebuild-")}});
        }
        out["passes"] = passes;
        const auto open = listed();
        out["listedAfter"] = std::vector<std::string>(open.begin(), open.end());
        return out;
    }

    // A rebuild of 40 flows, one of which ends before its round: three rounds
    // of 16, 16 and 8, then a pass with nothing left to do.
    nlohmann::json rounds() {
        nlohmann::json out;
        const auto ids = open_flows(40);
        out["ids"] = ids;
        auto identities = listed_identities(ids);
        if (!identities) return {{"error", identities.error()}};
        (void)flows_.request({{"op", "close"}, {"id", ids[2]}});
        out["endedBefore"] = flows_.wait_closed(ids[2]);
        if (auto written = write_rebuild("7d1e4b2a-6c3f-4e8d-9a5b-0f2c4e6a8b1d", *identities); !written) {
            return {{"error", "rebuild: " + written.error()}};
        }
        nlohmann::json passes = nlohmann::json::array();
        for (int pass = 0; pass < 4; ++pass) passes.push_back(round_pass(ids));
        out["passes"] = passes;
        out["proxiedStillOpen"] = listed().count(proxied_flow_) == 1;
        return out;
    }

    // A rebuild of 20 flows whose second was frozen with another start: the
    // id now names a connection the rebuild was not made for.
    nlohmann::json identity() {
        nlohmann::json out;
        const auto ids = open_flows(20);
        auto identities = listed_identities(ids);
        if (!identities) return {{"error", identities.error()}};
        (*identities)[1].started_at = "2026-12-19T06:59:58.5+00:00";
        if (auto written = write_rebuild("2b9c6e1f-3a7d-4f52-8e0b-9d4c1a6f3e27", *identities); !written) {
            return {{"error", "rebuild: " + written.error()}};
        }
        out["ids"] = ids;
        nlohmann::json passes = nlohmann::json::array();
        for (int pass = 0; pass < 2; ++pass) passes.push_back(round_pass(ids));
        out["passes"] = passes;
        return out;
    }

private:
    std::vector<std::string> open_flows(int count) { return probe::open_tool_flows(flows_, count, 4, 42000, opened_); }

    Result<json::Value> connections() {
        const pr::Journal j = probe::stored_journal(dir_);
        const auto ops = hot::system_control_api_ops();
        const hot::OwnerGuard guard = [&](const pr::Journal& g) { return hot::verify_kernel_api_owner(g, ops); };
        return hot::read_kernel_api(*kernel_.client, j, hot::ApiReadPurpose::rule_freeze, guard, ops);
    }

    static std::vector<std::string> ids_of(const std::vector<pr::FlowIdentity>& flows) {
        std::vector<std::string> ids;
        for (const auto& f : flows) ids.push_back(f.id);
        return ids;
    }

    std::set<std::string> listed() {
        auto document = connections();
        if (!document) return {};
        auto ids = pr::take_connection_ids(*document);
        return ids ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{};
    }

    // The frozen identities of `ids` as the kernel lists them now.
    Result<std::vector<pr::FlowIdentity>> listed_identities(const std::vector<std::string>& ids) {
        auto document = connections();
        if (!document) return document.failure();
        std::vector<pr::FlowIdentity> out;
        for (const auto& id : ids) {
            for (const auto& entry : (*document)["connections"]) {
                if (entry.value("id", "") != id) continue;
                if (auto identity = pr::build_flow_identity(entry)) out.push_back(*identity);
            }
        }
        if (out.size() != ids.size()) return fail("not every flow is listed with its identity");
        return out;
    }

    // A selected rebuild from the launch's content to the new one, for the
    // mode revision confirmed on, all of `flows` frozen and pending.
    Result<void> write_rebuild(const std::string& batch, const std::vector<pr::FlowIdentity>& flows) {
        return pr::update_hot_publication(dir_, [&](pr::Journal& j) -> Result<void> {
            pr::RuleRebuild r;
            r.batch_id = batch;
            r.baseline = launch_target_;
            r.target = target_;
            r.mode_revision = j.mode_revision;
            r.core = *j.core;
            r.frozen = r.pending = flows;
            for (const auto& f : flows) r.round_ids.push_back(f.id);
            r.selected = true;
            r.matched = flows.size();
            j.rebuild = r;
            return {};
        });
    }

    // One pass of the round step, then the record and which of `ids` the
    // kernel still lists.
    nlohmann::json round_pass(const std::vector<std::string>& ids) {
        auto result = hot::run_rebuild_round_step(*kernel_.client, dir_, probe::stored_journal(dir_),
                                                  hot::system_control_api_ops());
        const pr::RuleRebuild r = *probe::stored_journal(dir_).rebuild;
        const auto open = listed();
        nlohmann::json still = nlohmann::json::array();
        for (const auto& id : ids) {
            if (open.count(id)) still.push_back(id);
        }
        nlohmann::json pending = nlohmann::json::array();
        for (const auto& f : r.pending) pending.push_back(f.id);
        nlohmann::json frozen = nlohmann::json::array();
        for (const auto& f : r.frozen) frozen.push_back(f.id);
        return {{"result", result ? nlohmann::json(nullptr) : nlohmann::json(result.error())},
                {"roundIds", r.round_ids.size()},
                {"closed", r.closed},
                {"skipped", r.skipped},
                {"attempted", r.attempted},
                {"error", optional_text(r.error)},
                {"pending", pending},
                {"frozen", frozen},
                {"stillOpen", still},
                {"observations", drain("rebuild-")}};
    }

    const probe::TunKernel& kernel_;
    pr::Path dir_;
    pyrrox::testing::FlowClient flows_;
    std::optional<pr::RoutingObservationReceiver> observations_ = pr::open_routing_observation_queue();
    std::vector<std::string> fetches_;  // the rule source's deliveries to the kernel
    pr::ProgramPolicyTarget launch_target_, target_;
    std::string proxied_flow_;
    int opened_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    return probe::run_probe(argc, argv, [](probe::TunKernel& kernel, const std::string& socket, nlohmann::json& out) {
        Passes passes(kernel, socket);
        out["content"] = passes.publish();
        out["route"] = passes.route();
        out["ruleChange"] = passes.rule_change();
        out["rounds"] = passes.rounds();
        out["identity"] = passes.identity();
    });
}
