// The program-rule publisher's passes over scripted steps on a fake clock and
// sleeper: the gates, the rule-source upkeep with the real listener on
// 127.0.0.1 and the machine's DPAPI, the mode pass cadence, the error
// precedence and its de-duplication, and every way the worker ends. The
// journal lives in the test; its locked updates are played on it.
#include "services/program_routing/hot/hot_worker.h"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dpapi.h"
#include "services/program_routing/rules/store.h"
#include "services/program_routing/source/slot.h"
#include "services/state/sealed_store/sealed_record.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "vocabulary/base64.h"
#include "vocabulary/program_rules_code.h"
#include "connected_state.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using namespace std::chrono_literals;

constexpr std::string_view kWorkerInstance = "0b7c1e52-8d3f-4a61-9e2b-5c4d3a2f1e0d";
const std::string kWorkerBearer = "Bearer " + std::string(64, 'c');

std::uint16_t free_worker_port() {
    auto socket = program_rule_source::bind_rule_source_socket(0);
    if (!socket) throw std::runtime_error(socket.error());
    auto port = socket->local_port();
    if (!port) throw std::runtime_error(port.error());
    return *port;
}

std::string sealed_worker_credential(std::string_view clear) {
    auto sealed = sealed_store::dpapi_protect(clear, "program-rule-source");
    if (!sealed) throw std::runtime_error(sealed.error());
    return base64::encode(*sealed);
}

class HotWorker : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = program_routing::resolve_program_routing_dir();
        ASSERT_TRUE(dir) << dir.error();
        dir_ = *dir;
        port_ = free_worker_port();
        Journal j;
        j.instance = std::string(kWorkerInstance);
        j.port = port_;
        j.api_port = 22110;
        j.credential = sealed_worker_credential(kWorkerBearer);
        j.anchor_ref = "anchor";
        j.context_revision = 7;
        j.mode_revision = 2;
        j.confirmed_mode_revision = 2;
        journal_ = j;
        state_.desired_running = true;
        state_.proxy_type = runtime_state::ProxyType::Tun;
        state_.session_active = true;
        state_.intent_revision = state_.applied_intent_revision = 7;
        ops_ = scripted_ops();
    }
    void TearDown() override { (void)program_rule_source::clear_rule_source(); }

    // Each call is counted by name; `failures` makes a step fail with a code.
    HotWorkerOps scripted_ops() {
        HotWorkerOps ops;
        ops.spawn_diagnostic_observer = [this] { note("observer"); };
        ops.build_client = [] { return http::Client::create({}); };
        ops.load_runtime_state = [this]() -> Result<PersistedRuntimeState> {
            note("state");
            if (++passes_ > max_passes_) state_.proxy_type = runtime_state::ProxyType::Proxy;
            if (before_pass) before_pass(passes_);
            if (auto f = failing("state")) return *f;
            return state_;
        };
        ops.resolve_program_routing_dir = [this]() -> Result<Path> { return dir_; };
        ops.load_journal = [this](const Path&) -> Result<std::optional<Journal>> {
            note("journal");
            return journal_;
        };
        ops.check_core_still_current = [this](const Journal&) { return step("core"); };
        ops.sync_journal_with_acceptance = [this](const Path&, const Journal&) { return step("sync"); };
        ops.unprotect_credential = [this](std::string_view sealed) {
            note("unprotect");
            return platform::crypt_unprotect_data(sealed);
        };
        ops.bind_rule_source_socket = [this](std::uint16_t port) {
            note("bind");
            bound_ports.push_back(port);
            return program_rule_source::bind_rule_source_socket(port);
        };
        ops.spawn_rule_source_listener = [this](platform::TcpListener socket, Path dir, std::string token,
                                                std::string authorization) {
            note("spawn");
            tokens.push_back(token);
            EXPECT_EQ(authorization, kWorkerBearer);
            return program_rule_source::spawn_rule_source_listener(std::move(socket), std::move(dir),
                                                                   std::move(token), std::move(authorization));
        };
        ops.update_journal = [this](const Path&, const Journal& pass,
                                    const std::function<void(Journal&)>& change) -> Result<void> {
            note("update");
            if (auto f = failing("update")) return *f;
            if (!journal_ || journal_->instance != pass.instance) return fail_code(code::context_changed);
            change(*journal_);
            return {};
        };
        ops.load_acceptance_control = [this](const Path&) -> Result<std::optional<Control>> {
            note("control");
            return std::optional<Control>{};
        };
        ops.switch_kernel_mode = [this](http::Client&, const Path&, const Journal&, const std::optional<Control>&) {
            return step("mode");
        };
        ops.freeze_rule_rebuild = [this](http::Client&, const Path&, const Journal&) { return step("freeze"); };
        ops.publish_content_step = [this](const Path&, const Journal&) { return step("content"); };
        ops.record_journal_content_error = [this](const Path&, const Journal&, std::string_view error) {
            content_errors.emplace_back(error);
            return step("content-error");
        };
        ops.run_rebuild_selection_step = [this](const Path&, const Journal&) { return step("selection"); };
        ops.run_rebuild_round_step = [this](http::Client&, const Path&, const Journal&) { return step("round"); };
        ops.observe_hot_error = [this](std::string_view error) { hot_errors.emplace_back(error); };
        ops.record_routing_observation = [this](RoutingObservation o) { observations.push_back(std::move(o)); };
        ops.clock = &time_;
        ops.sleeper = &time_;
        ops.running = &running_;
        return ops;
    }

    void note(const std::string& name) { ++calls[name]; }
    std::optional<Error> failing(const std::string& name) {
        auto it = failures.find(name);
        if (it == failures.end()) return std::nullopt;
        return pyrrox::fail(it->second);
    }
    Result<void> step(const std::string& name) {
        note(name);
        if (auto f = failing(name)) return *f;
        return {};
    }

    // Runs the worker for `passes` passes; the next one finds a "proxy" runtime.
    void run(int passes) {
        max_passes_ = passes;
        passes_ = 0;
        state_.proxy_type = runtime_state::ProxyType::Tun;
        running_ = true;
        run_program_rules_hot_worker(ops_);
    }
    std::vector<std::chrono::nanoseconds> sleeps() const { return time_.sleeps(); }
    static std::vector<std::chrono::nanoseconds> repeated(std::chrono::nanoseconds d, std::size_t n) {
        return std::vector<std::chrono::nanoseconds>(n, d);
    }
    bool slot_serves() {
        auto serves = program_rule_source::rule_source_serves(kWorkerInstance);
        return serves && *serves;
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    Path dir_;
    std::uint16_t port_ = 0;
    std::optional<Journal> journal_;
    PersistedRuntimeState state_;
    HotWorkerOps ops_;
    std::atomic<bool> running_{false};
    int passes_ = 0;
    int max_passes_ = 0;
    std::function<void(int)> before_pass;

    std::map<std::string, std::string> failures;
    std::map<std::string, int> calls;
    std::vector<std::uint16_t> bound_ports;
    std::vector<std::string> tokens;
    std::vector<std::string> hot_errors;
    std::vector<std::string> content_errors;
    std::vector<RoutingObservation> observations;
};

TEST_F(HotWorker, WithoutAJournalPassesAreQuietEvery150Ms) {
    journal_.reset();
    run(4);
    EXPECT_EQ(sleeps(), repeated(150ms, 4));
    EXPECT_EQ(calls["core"] + calls["sync"] + calls["bind"] + calls["mode"] + calls["update"], 0);
    EXPECT_TRUE(hot_errors.empty());
    EXPECT_TRUE(observations.empty());
    EXPECT_EQ(calls["observer"], 1);  // before the first pass
    EXPECT_FALSE(running_.load());
}

TEST_F(HotWorker, AConnectionBeingChangedChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(PersistedRuntimeState&)> edit;
    };
    const std::vector<Case> cases = {
        {"intent moved on", [](PersistedRuntimeState& s) { s.intent_revision = 8; }},
        {"applied revision lags", [](PersistedRuntimeState& s) { s.applied_intent_revision = 6; }},
        {"session inactive", [](PersistedRuntimeState& s) { s.session_active = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.edit(state_);
        const Journal before = *journal_;
        run(3);
        EXPECT_EQ(calls["core"] + calls["sync"] + calls["bind"] + calls["update"] + calls["content"], 0);
        EXPECT_EQ(*journal_, before);
        EXPECT_TRUE(hot_errors.empty());
        calls.clear();
    }
}

TEST_F(HotWorker, SwitchingToProxyEndsTheWorkerAndLeavesTheListenerToTheKernelStop) {
    run(2);
    // The first pass found the slot empty (as after a host restart) and
    // served the journal's port again. The kernel of the connection still
    // runs after the switch, until the host stops it, and fetches its rule
    // sets meanwhile: the server stays for it.
    EXPECT_EQ(bound_ports, std::vector<std::uint16_t>{port_});
    EXPECT_EQ(tokens, std::vector<std::string>{std::string(kWorkerInstance)});
    EXPECT_TRUE(slot_serves());
    EXPECT_FALSE(program_rule_source::bind_rule_source_socket(port_)) << "the listener let the port go";
    EXPECT_EQ(calls["state"], 3);
    EXPECT_EQ(sleeps(), repeated(150ms, 2));
    EXPECT_FALSE(running_.load());
    EXPECT_EQ(journal_->source_error, std::nullopt);
}

TEST_F(HotWorker, AnEndedListenerIsReplacedOnTheSamePort) {
    before_pass = [&](int pass) {
        if (pass == 1) {
            EXPECT_FALSE(slot_serves());
        }
        if (pass == 3) {
            // The listener thread ended; the next pass serves the port again.
            auto slot = program_rule_source::rule_source_slot().lock();
            program_rule_source::stop_rule_source_listener((**slot)->listener);
        }
    };
    run(4);
    EXPECT_EQ(bound_ports, (std::vector<std::uint16_t>{port_, port_}));
    EXPECT_EQ(tokens, (std::vector<std::string>{std::string(kWorkerInstance), std::string(kWorkerInstance)}));
    EXPECT_EQ(sleeps(), repeated(150ms, 4));
}

TEST_F(HotWorker, AListenerOfAnotherInstanceIsReplacedAndStopped) {
    auto socket = program_rule_source::bind_rule_source_socket(0);
    ASSERT_TRUE(socket) << socket.error();
    const std::uint16_t old_port = *socket->local_port();
    auto old = program_rule_source::spawn_rule_source_listener(std::move(socket).value(), dir_,
                                                               "1a7c1e52-8d3f-4a61-9e2b-5c4d3a2f1e0d", kWorkerBearer);
    ASSERT_TRUE(old) << old.error();
    ASSERT_TRUE(program_rule_source::install_rule_source("1a7c1e52-8d3f-4a61-9e2b-5c4d3a2f1e0d", std::move(old).value()));
    before_pass = [&](int pass) {
        if (pass == 2) {
            EXPECT_TRUE(slot_serves());
            EXPECT_TRUE(program_rule_source::bind_rule_source_socket(old_port)) << "the old listener still runs";
        }
    };
    run(1);
    EXPECT_EQ(bound_ports, std::vector<std::uint16_t>{port_});
}

TEST_F(HotWorker, ATakenPortIsReportedOnceRetriedAndClearedWhenTheBindSucceeds) {
    journal_->rebuild.emplace();  // frozen, not yet selected
    auto taken = program_rule_source::bind_rule_source_socket(port_);
    ASSERT_TRUE(taken) << taken.error();
    std::optional<std::string> error_after_third;
    before_pass = [&](int pass) {
        if (pass == 4) {
            error_after_third = journal_->source_error;
            taken->close();
        }
    };
    run(4);
    EXPECT_EQ(error_after_third, std::string(code::source_bind_failed.reason()));
    EXPECT_EQ(journal_->source_error, std::nullopt);
    EXPECT_EQ(calls["bind"], 4);
    EXPECT_EQ(calls["content"], 1);  // only once the server runs
    EXPECT_EQ(calls["freeze"], 1);
    EXPECT_EQ(calls["selection"], 4);  // the rebuild step runs on every pass
    EXPECT_EQ(hot_errors, std::vector<std::string>{std::string(code::source_bind_failed.reason())});
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{750ms, 750ms, 750ms, 150ms}));
}

TEST_F(HotWorker, ACredentialThatDoesNotOpenToTextStartsNoListener) {
    struct Case {
        const char* name;
        std::string credential;
        bool unsealed;  // reached the unsealing
    };
    auto garbage = base64::encode(std::string(48, '\x5a'));
    const std::vector<Case> cases = {
        {"not base64", "not*base64", false},
        {"not canonical base64", "QUJDRA", false},
        {"does not open", garbage, true},
        {"not UTF-8", sealed_worker_credential("Bearer \xff\xfe"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_->credential = c.credential;
        journal_->source_error.reset();
        calls.clear();
        hot_errors.clear();
        run(1);
        EXPECT_EQ(calls["unprotect"], c.unsealed ? 1 : 0);
        EXPECT_EQ(calls["bind"], 0);
        EXPECT_EQ(calls["content"], 0);
        ASSERT_TRUE(journal_->source_error);
        if (c.name != std::string("does not open")) {
            EXPECT_EQ(*journal_->source_error, code::source_credential_invalid.reason());
        } else {
            // The system's failure to open it, passed on as it is.
            EXPECT_EQ(*journal_->source_error, platform::crypt_unprotect_data(std::string(48, '\x5a')).error());
        }
        EXPECT_EQ(hot_errors, std::vector<std::string>{*journal_->source_error});
    }
}

TEST(HotWorkerModeDue, FollowsTheMarkTheSettledModeAndTheOpenCleanup) {
    Journal settled;
    settled.instance = std::string(kWorkerInstance);
    settled.mode_revision = settled.confirmed_mode_revision = 3;
    const auto t0 = std::chrono::steady_clock::time_point{} + 10h;
    const ModeCheckMark mark{settled.instance, 3, t0};
    Journal unsettled = settled;
    unsettled.confirmed_mode_revision = 2;
    Journal cleanup_open = settled;
    cleanup_open.cleanup.ids = {"6a1d3b5f-9c2e-4d4b-8f8a-000000000001"};
    Journal cleanup_done = cleanup_open;
    cleanup_done.cleanup.attempted = true;
    Journal other = settled;
    other.instance = "1a7c1e52-8d3f-4a61-9e2b-5c4d3a2f1e0d";
    Journal next_revision = settled;
    next_revision.mode_revision = next_revision.confirmed_mode_revision = 4;
    struct Case {
        const char* name;
        std::optional<ModeCheckMark> mark;
        const Journal* journal;
        std::chrono::steady_clock::time_point now;
        bool due;
    };
    const std::vector<Case> cases = {
        {"no mark yet", std::nullopt, &settled, t0, true},
        {"settled, within the second", mark, &settled, t0 + 999ms, false},
        {"settled, a second later", mark, &settled, t0 + 1s, true},
        {"clock went back", mark, &settled, t0 - 5s, false},
        {"unsettled", mark, &unsettled, t0 + 150ms, true},
        {"clean-up open", mark, &cleanup_open, t0 + 150ms, true},
        {"clean-up attempted", mark, &cleanup_done, t0 + 150ms, false},
        {"another instance", mark, &other, t0 + 150ms, true},
        {"another mode revision", mark, &next_revision, t0 + 150ms, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mode_pass_due(c.mark, *c.journal, c.now), c.due) << c.name;
    }
}

TEST_F(HotWorker, ASettledModeIsCheckedAboutOnceASecondAnUnsettledOneEveryPass) {
    run(20);  // 20 passes of 150 ms: 3 s
    EXPECT_EQ(calls["mode"], 3);  // at 0, 1.05 and 2.1 s
    calls.clear();
    journal_->confirmed_mode_revision = 1;
    run(5);
    EXPECT_EQ(calls["mode"], 5);
}

// The steps of one pass share the owner answer of its first guard; the next
// pass reads the owner tables again.
TEST_F(HotWorker, ThePassesStepsShareOneOwnerAnswerAndEachPassProvesItAnew) {
    runtime_state::ProgramPolicyReceipt core;
    core.core_pid = 4321;
    journal_->core = core;
    journal_->confirmed_mode_revision = 1;  // unsettled: the mode step runs every pass
    int table_reads = 0;
    ops_.pass_owner_proof = std::make_shared<PassOwnerProof>();
    ControlApiOps api = testing_support::owner_confirmed_ops(22110, "secret");
    api.observe_api_port_owner = [&](std::uint32_t, std::uint16_t) {
        ++table_reads;
        return program_routing::ApiOwnerVerdict::confirmed;
    };
    api.pass_owner_proof = ops_.pass_owner_proof;
    const auto guarded_step = [&](const std::string& name, const Journal& journal) -> Result<void> {
        note(name);
        for (int guard = 0; guard < 3; ++guard) {
            if (auto owner = verify_kernel_api_owner(journal, api); !owner) return owner;
        }
        return {};
    };
    ops_.switch_kernel_mode = [&](http::Client&, const Path&, const Journal& j, const std::optional<Control>&) {
        return guarded_step("mode", j);
    };
    ops_.freeze_rule_rebuild = [&](http::Client&, const Path&, const Journal& j) { return guarded_step("freeze", j); };
    run(3);
    EXPECT_EQ(calls["mode"], 3);
    EXPECT_EQ(calls["freeze"], 3);
    EXPECT_EQ(table_reads, 3 * 2) << "one guard's two looks per pass, for six guards of it";
}

TEST_F(HotWorker, ProgramOnWaitsForTheContentProgramOffDoesNot) {
    journal_->desired_enabled = true;  // nothing applied yet
    journal_->confirmed_mode_revision = 1;
    run(3);
    EXPECT_EQ(calls["mode"], 0);
    ASSERT_EQ(observations.size(), 3u);  // unsettled: every pass
    EXPECT_EQ(observations[0].phase, "mode-wait");
    EXPECT_EQ(observations[0].code, "content-pending");
    EXPECT_EQ(observations[0].content_ready, false);
    EXPECT_EQ(observations[0].mode_revision, 2u);
    EXPECT_EQ(observations[0].desired_enabled, true);
    journal_->desired_enabled = false;
    observations.clear();
    run(1);
    EXPECT_EQ(calls["mode"], 1);
    EXPECT_TRUE(observations.empty());
}

TEST_F(HotWorker, AFailingModeStepIsWrittenToModeErrorAndReportedOnce) {
    journal_->confirmed_mode_revision = 1;
    failures["mode"] = "program_rules_mode_unknown";
    run(3);
    EXPECT_EQ(calls["mode"], 3);
    EXPECT_EQ(journal_->mode_error, "program_rules_mode_unknown");
    EXPECT_EQ(hot_errors, std::vector<std::string>{"program_rules_mode_unknown"});
    EXPECT_EQ(sleeps(), repeated(750ms, 3));
    EXPECT_EQ(calls["content"], 3);  // the pass goes on
}

// A guard's refusal met because a setting was committed during the pass is
// no error of the mode; the same refusal with the connection unchanged is.
TEST_F(HotWorker, AGuardRefusalMetAsTheConnectionChangesIsNoModeError) {
    struct Case {
        const char* name;
        std::function<void(PersistedRuntimeState&)> meanwhile;
        bool written;
    };
    const std::vector<Case> cases = {
        {"a setting committed meanwhile", [](PersistedRuntimeState& s) { s.intent_revision = 8; }, false},
        {"the host took it meanwhile", [](PersistedRuntimeState& s) { s.intent_revision = s.applied_intent_revision = 8; },
         false},
        {"nothing changed", [](PersistedRuntimeState&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        journal_->confirmed_mode_revision = 1;
        failures["mode"] = "program_rules_owner_observation_limited";
        // The first look of the state begins the pass; the next one follows the refusal.
        before_pass = [&](int look) {
            if (look == 2) c.meanwhile(state_);
        };
        run(2);
        EXPECT_EQ(calls["mode"], 1);
        if (c.written) {
            EXPECT_EQ(journal_->mode_error, "program_rules_owner_observation_limited");
        } else {
            EXPECT_FALSE(journal_->mode_error) << *journal_->mode_error;
            EXPECT_TRUE(hot_errors.empty());
        }
        before_pass = nullptr;
        calls.clear();
        hot_errors.clear();
    }
}

TEST_F(HotWorker, TheModeErrorThatCannotBeWrittenEndsThePass) {
    journal_->confirmed_mode_revision = 1;
    failures["mode"] = "program_rules_mode_unknown";
    failures["update"] = "program_rules_write_failed";
    run(1);
    EXPECT_EQ(calls["content"] + calls["selection"], 0);
    // The failed source-state update is observed, then the write's failure ends the pass.
    EXPECT_EQ(hot_errors, (std::vector<std::string>{"program_rules_write_failed", "program_rules_write_failed"}));
}

TEST_F(HotWorker, ThePassErrorIsTheEarlyFailureThenSourceModeAcceptance) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> failing;
        bool bad_credential;
        std::string reported;
    };
    const std::string invalid(code::source_credential_invalid.reason());
    const std::vector<Case> cases = {
        {"content over all", {{"content", "content_e"}, {"mode", "mode_e"}, {"sync", "sync_e"}}, false, "content_e"},
        {"core check over all", {{"core", "core_e"}, {"mode", "mode_e"}, {"sync", "sync_e"}}, true, "core_e"},
        {"source over mode", {{"mode", "mode_e"}, {"sync", "sync_e"}}, true, invalid},
        {"mode over acceptance", {{"mode", "mode_e"}, {"sync", "sync_e"}}, false, "mode_e"},
        {"acceptance alone", {{"sync", "sync_e"}}, false, "sync_e"},
    };
    const std::string credential = journal_->credential;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)program_rule_source::clear_rule_source();
        failures = c.failing;
        journal_->credential = c.bad_credential ? "*" : credential;
        journal_->confirmed_mode_revision = 1;
        hot_errors.clear();
        run(1);
        ASSERT_FALSE(hot_errors.empty());
        EXPECT_EQ(hot_errors.back(), c.reported);
    }
}

TEST_F(HotWorker, TheSameErrorIsReportedOnceUntilACleanPass) {
    failures["sync"] = "program_rules_revision_overflow";
    before_pass = [&](int pass) {
        if (pass == 4) failures.clear();
        if (pass == 5) failures["sync"] = "program_rules_revision_overflow";
    };
    run(6);
    EXPECT_EQ(hot_errors,
              (std::vector<std::string>{"program_rules_revision_overflow", "program_rules_revision_overflow"}));
    EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{750ms, 750ms, 750ms, 150ms, 750ms, 750ms}));
}

TEST_F(HotWorker, AContentFailureIsRecordedAndSkipsTheRebuild) {
    journal_->rebuild.emplace();
    failures["content"] = "program_rules_saved_version_unavailable";
    failures["content-error"] = "program_rules_context_changed";
    run(1);
    EXPECT_EQ(content_errors, std::vector<std::string>{"program_rules_saved_version_unavailable"});
    EXPECT_EQ(calls["selection"], 0);
    // The failed recording is observed, not dropped; then the pass error.
    EXPECT_EQ(hot_errors, (std::vector<std::string>{"program_rules_context_changed",
                                                    "program_rules_saved_version_unavailable"}));
}

TEST_F(HotWorker, TheRebuildStepPicksSelectionOrRoundAndObservesItsFailures) {
    struct Case {
        const char* name;
        std::function<void(program_routing::RuleRebuild&)> edit;
        int selections;
        int rounds;
    };
    const std::vector<Case> cases = {
        {"frozen", [](auto&) {}, 1, 0},
        {"selected with pending flows", [](auto& r) { r.selected = true; r.pending.emplace_back(); }, 0, 1},
        {"selected, capture limited", [](auto& r) { r.selected = true; r.capture_limited = true; }, 0, 1},
        {"selected with an error", [](auto& r) { r.selected = true; r.error = "e"; }, 0, 1},
        {"selected and done", [](auto& r) { r.selected = true; }, 0, 0},
        {"attempted", [](auto& r) { r.attempted = true; }, 0, 0},
    };
    failures["round"] = "program_rules_rebuild_snapshot_limited";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal_->rebuild.emplace();
        c.edit(*journal_->rebuild);
        calls.clear();
        hot_errors.clear();
        run(1);
        EXPECT_EQ(calls["selection"], c.selections);
        EXPECT_EQ(calls["round"], c.rounds);
        EXPECT_EQ(hot_errors.size(), static_cast<std::size_t>(c.rounds));  // the pass itself is clean
        EXPECT_EQ(sleeps().back(), 150ms);
    }
}

TEST_F(HotWorker, AThrowingWorkerClearsTheFlagAndPoisonsTheSlotItHeld) {
    ops_.unprotect_credential = [](std::string_view) -> Result<std::string> {
        throw std::runtime_error("fault while holding the slot");
    };
    max_passes_ = 5;
    running_ = true;
    EXPECT_THROW(run_program_rules_hot_worker(ops_), std::runtime_error);
    EXPECT_FALSE(running_.load());
    // The host's next turn wins the flag and starts a new worker, which finds
    // the slot broken: no server while "tun" is wanted (750 ms passes), and
    // the worker ends once "proxy" is wanted.
    bool expected = false;
    ASSERT_TRUE(running_.compare_exchange_strong(expected, true));
    ops_ = scripted_ops();
    passes_ = 0;
    max_passes_ = 2;
    run_program_rules_hot_worker(ops_);
    EXPECT_FALSE(running_.load());
    EXPECT_EQ(calls["observer"], 2);
    EXPECT_EQ(journal_->source_error, std::string(code::lock_poisoned.reason()));
    EXPECT_EQ(calls["content"], 0);
    EXPECT_EQ(hot_errors, std::vector<std::string>{std::string(code::lock_poisoned.reason())});
    EXPECT_EQ(sleeps(), repeated(750ms, 2));
}

TEST_F(HotWorker, AClientThatCannotBeBuiltEndsTheWorkerAtOnce) {
    ops_.build_client = []() -> Result<std::shared_ptr<http::Client>> { return pyrrox::fail("no client"); };
    run(3);
    EXPECT_EQ(calls["observer"], 1);
    EXPECT_EQ(calls["state"], 0);
    EXPECT_TRUE(sleeps().empty());
    EXPECT_FALSE(running_.load());
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
