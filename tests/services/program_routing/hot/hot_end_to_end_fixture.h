// The hot application end to end on a simulated machine, shared by the
// end-to-end test and the mode-switch benchmark: the runtime host's scenario
// machine (GUI stand-in, built host, stand-in kernel, Debian's v2ray) with the
// kernel's synthetic-flow channel in the environment, the page's save of
// program rules through the GUI stand-in, and reads of the publication
// journal and of the snapshot's "programRouting".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/program_routing/program_routing_save.h"
#include "foundation/json/writer.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/store.h"
#include "services/runtime/runtime_host/end_to_end_fixture.h"
#include "services/diagnostics/runtime_snapshot/hot_status.h"
#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::program_routing_hot::end_to_end {

namespace pr = pyrrox::program_routing;

inline constexpr const char* kEditor = "5b0c7e3a-9d41-4f6e-8a2b-3c5d7e9f1a20";

class HotEndToEnd : public runtime_host::end_to_end::EndToEnd {
protected:
    void SetUp() override {
        socket_ = (dir_.path() / "flows.sock").string();
        start(false, {{"PYRROX_KERNEL_FLOW_SOCKET", socket_}});
    }

    // The page's save of `settings` over the saved revision it last read.
    std::string save(const pr::ProgramRoutingSettings& settings, bool freeze) {
        commands::program_routing::SaveRequest request;
        request.operation_id = "9e4f2a61-7c3b-4d58-b0a6-1f2e3d4c5b" + std::to_string(10 + saves_);
        request.editor_session_id = kEditor;
        request.local_revision = ++saves_;
        request.expected_saved_revision = saved_revision_;
        request.settings = settings;
        request.freeze_for_apply = freeze;
        const std::string answer = command("save-program-rules " + request.serialize());
        if (answer == "ok") ++saved_revision_;
        return answer;
    }

    pr::Path routing_dir() { return pr::resolve_program_routing_dir().value(); }

    std::optional<pr::Journal> journal() {
        auto read = pr::read_hot_publication(routing_dir());
        if (!read || !*read) return std::nullopt;
        return **read;
    }

    std::string journal_text() {
        auto j = journal();
        return j ? j->serialize() : "no journal";
    }

    // Polls the journal until `ready` holds, within `limit`.
    bool wait_for_journal(const std::function<bool(const pr::Journal&)>& ready,
                          std::chrono::milliseconds limit = runtime_host::end_to_end::kFlowLimit) {
        return testing::wait_until(
            [&] {
                auto j = journal();
                return j && ready(*j);
            },
            limit);
    }

    // The diagnostic snapshot's "programRouting" for the state on disk.
    nlohmann::json program_routing() {
        auto state = runtime_state_store::load_runtime_state();
        if (!state) return {{"loadError", state.error()}};
        return nlohmann::json::parse(json::to_compact(runtime_snapshot::build_hot_status(*state)));
    }

    std::string socket_;
    std::uint64_t saves_ = 0;
    std::uint64_t saved_revision_ = 0;
};

}  // namespace pyrrox::program_routing_hot::end_to_end
