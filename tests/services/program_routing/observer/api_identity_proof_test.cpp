// The proof of a kernel instance through its control API, against a fake
// control API on 127.0.0.1 that counts requests and demands the launch's
// Bearer secret: each answer with its result, observation and request count,
// the pre-check's refusals without a request, a second call within a second;
// and the refresh the GUI runs, which asks only when the owner check is
// limited. Every test runs in a process of its own (one observation queue each).
#include "services/program_routing/observer/api_identity_proof.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "platform/sim/faults.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/api_identity.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/store.h"
#include "services/state/runtime_state_store/state_fixture.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_paths.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/fake_time.h"
#include "support/local_servers.h"
#include "support/running_copy.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::routing_observer {
namespace api_identity_proof_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace ts = runtime_state_store::testing_support;
using platform::sim::FaultKind;
using program_routing::Journal;

// The journal's instance, a UUID with hyphens. The marker below is derived from it, so the two
// constants have to change together.
constexpr std::string_view kInstance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
// The outbound name that proves kInstance: the fixed prefix, then the UUID with its hyphens taken
// out (3b2f6c1e-8d4a-... becomes 3b2f6c1e8d4a...).
constexpr std::string_view kMarker = "program_instance_3b2f6c1e8d4a4f7b9c2e1a5d7e9f0b3c";
// Shared by the journal, the stored intent and the stored snapshot. The refresh needs the three to
// agree, and its last block raises the journal alone to 8 to break that.
constexpr std::uint64_t kContextRevision = 7;
const std::string kSecret(64, 'c');

// The exact text matters, because the receipt holds the SHA-256 of these bytes: one added space
// already counts as a changed configuration. Port 22110 is not where the requests go; they reach
// the fake API through the journal's api_port.
std::string config_text(bool with_secret = true) {
    std::string clash = R"("external_controller":"127.0.0.1:22110")";
    if (with_secret) clash += R"(,"secret":")" + kSecret + "\"";
    return R"({"experimental":{"clash_api":{)" + clash + "}}}";
}

// The key in "proxies" is kMarker whatever is passed; `name` and `type` fill only the members
// inside it. The case with another name therefore still has the right key, and must fail on the
// inner name alone.
std::string proxies_with(std::string_view name, std::string_view type) {
    return json::Value{{"proxies", {{std::string(kMarker), {{"name", std::string(name)}, {"type", std::string(type)}}}, {"GLOBAL", {{"type", "Selector"}}}}}}
        .dump();
}

// A fake control API: `answer` writes the response to an authorised request.
class FakeControlApi {
public:
    // Handlers run on the server's threads and nothing guards this function, so a test sets it
    // only while no request is under way, before it calls the code under test.
    std::function<void(httplib::Response&)> answer = [](httplib::Response& r) {
        r.set_content(proxies_with(kMarker, "Direct"), "application/json");
    };
    // Atomic because the server's threads raise it while the test's thread reads and resets it.
    std::atomic<int> requests{0};

    FakeControlApi()
        : server_([this](httplib::Server& s) {
              // The handler holds `this`, so the object must stay where it is for as long as the
              // server runs.
              s.Get("/proxies", [this](const httplib::Request& request, httplib::Response& response) {
                  // Counted before the secret is checked, so a request with a wrong or absent
                  // Authorization header would show up in the count too.
                  ++requests;
                  if (request.get_header_value("Authorization") != "Bearer " + kSecret) {
                      response.status = 401;
                      return;
                  }
                  answer(response);
              });
          }) {}
    std::uint16_t port() const { return server_.port(); }

private:
    // Declared last: `answer` and `requests` exist before the server can take a request, and the
    // server is destroyed before they are.
    testing::LocalHttpServer server_;
};

// The kernel of the journal (a running copy of a small program) and its configuration.
struct ProofMachine {
    // The member order matters: the kernel's path and the configuration's path both come from
    // `machine`, and on the way out the kernel is destroyed before the folders it runs from.
    testing::TempMachine machine;
    testing::RunningCopy kernel;
    Journal journal;
    fs::path config_path = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "sing-box-config.json";

    // The kernel runs `program` (a sleep by default) as C:\Pyrrox\sing-box.exe.
    explicit ProofMachine(std::uint16_t api_port, const fs::path& program = "/usr/bin/sleep",
                          std::vector<std::string> arguments = {"3600"})
        : kernel(machine.root() / "drive_c" / "Pyrrox" / "sing-box.exe", program, std::move(arguments)) {
        // Written first with the same text that is hashed into the receipt below, so a fresh
        // ProofMachine passes the pre-check and a test can then break one thing at a time.
        ts::write_text(config_path, config_text());
        journal.instance = std::string(kInstance);
        journal.api_port = api_port;
        journal.context_revision = kContextRevision;
        runtime_state::ProgramPolicyReceipt core;
        // The receipt names the process by pid and creation time together, the latter as decimal
        // text. A pid alone could belong to a later process.
        core.core_pid = kernel.pid();
        core.core_creation_time = std::to_string(kernel.creation_time());
        // Hashed through the Windows path, which stands for drive_c/Pyrrox/sing-box.exe under the
        // machine's root, where the running copy was placed.
        core.core_image_hash = *kernel_process::hash_executable_path(R"(C:\Pyrrox\sing-box.exe)");
        // A made-up digest that belongs to no file here; the proven case passes with it.
        core.core_binary_hash = std::string(64, 'b');
        core.launch_config_digest = sha256_hex(config_text());
        journal.core = core;
    }
};

// The codes of the "api-identity" observations recorded since the last call
// (the owner check's own observations are passed over).
std::vector<std::string> drain(program_routing::RoutingObservationReceiver& receiver) {
    std::vector<std::string> codes;
    // Reads until the queue is empty, so nothing a case leaves behind can be taken for an
    // observation of the next one.
    while (auto o = receiver.try_receive()) {
        if (o->phase == "api-identity") codes.push_back(o->code);
    }
    return codes;
}

// Folds the three outcomes into one string, so a table row can hold either an error code or a
// verdict. An error comes back as its own text.
std::string describe(const Result<ApiIdentityProof>& result) {
    if (!result) return result.error();
    return *result == ApiIdentityProof::proven ? "proven" : "not proven";
}

TEST(ApiIdentityProof, AnswersOfTheControlApi) {
    auto receiver = program_routing::open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    FakeControlApi api;
    testing::FakeTime time;
    // Two kinds of failure are kept apart: an answer that can be read but lacks the marker is "not
    // proven" with a mismatch, while an answer that cannot be used is an error and only limits the
    // proof.
    struct Case {
        const char* what;
        std::function<void(httplib::Response&)> answer;
        std::string result;
        std::string observation;
    };
    // Leading spaces are legal in JSON, so this body followed by {} would parse. Only its length
    // can bring the body error instead of the response error.
    const std::string big(524289, ' ');
    // A null answer selects the good response in the loop below. The 401 row is sent to a request
    // that did carry the secret, so it tests the status handling and not the fake API's own check.
    const std::vector<Case> cases = {
        {"the marker as a Direct outbound", nullptr, "proven", "instance-confirmed"},
        {"the marker as a Selector",
         [](httplib::Response& r) { r.set_content(proxies_with(kMarker, "Selector"), "application/json"); },
         "not proven", "instance-mismatch"},
        {"the marker under another name",
         [](httplib::Response& r) { r.set_content(proxies_with("program_instance_x", "Direct"), "application/json"); },
         "not proven", "instance-mismatch"},
        {"proxies that is no object",
         [](httplib::Response& r) { r.set_content(R"({"proxies":[]})", "application/json"); }, "not proven",
         "instance-mismatch"},
        {"401", [](httplib::Response& r) { r.status = 401; }, "program_rules_api_instance_status_limited",
         "instance-proof-limited"},
        {"302, not followed",
         [](httplib::Response& r) {
             r.status = 302;
             // Points back at the same route, so a client that followed the redirect would raise
             // the request count to 2 and fail the check for exactly one.
             r.set_header("Location", "/proxies");
         },
         "program_rules_api_instance_status_limited", "instance-proof-limited"},
        {"524,289 bytes", [big](httplib::Response& r) { r.set_content(big + "{}", "application/json"); },
         "program_rules_api_instance_body_limited", "instance-proof-limited"},
        {"not JSON", [](httplib::Response& r) { r.set_content("proxies", "text/plain"); },
         "program_rules_api_instance_response_limited", "instance-proof-limited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProofMachine m(api.port());
        if (c.answer) {
            api.answer = c.answer;
        } else {
            // Set explicitly because the API object is shared by all the rows and keeps the answer
            // of the row before.
            api.answer = [](httplib::Response& r) { r.set_content(proxies_with(kMarker, "Direct"), "application/json"); };
        }
        api.requests = 0;
        time.advance(2s);  // no earlier proof is fresh
        auto result = collect_api_identity_evidence(m.journal, m.config_path, time);
        EXPECT_EQ(describe(result), c.result);
        EXPECT_EQ(drain(*receiver), std::vector<std::string>{c.observation});
        EXPECT_EQ(api.requests.load(), 1);
        // Only a proven answer may leave fresh evidence behind; a mismatch and a limited answer
        // must both read as not fresh.
        EXPECT_EQ(program_routing::is_api_identity_evidence_fresh(m.journal, 1, time), c.result == "proven");

        if (c.result == "proven") {
            // Within a second: proven from the cache, no request, no observation.
            time.advance(900ms);
            EXPECT_EQ(describe(collect_api_identity_evidence(m.journal, m.config_path, time)), "proven");
            EXPECT_TRUE(drain(*receiver).empty());
            // The counter was not reset between the two calls, so a total of 1 means that the
            // second call sent nothing.
            EXPECT_EQ(api.requests.load(), 1);
        }
    }
}

TEST(ApiIdentityProof, WhatEndsTheProofBeforeOrWithoutARequest) {
    auto receiver = program_routing::open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    FakeControlApi api;
    testing::FakeTime time;
    struct Case {
        const char* what;
        // Applied to a machine that would otherwise pass, so the refusal comes from this one
        // change.
        std::function<void(ProofMachine&)> change;
        std::string result;
        std::string observation;
    };
    // A fact that no longer matches gives "not proven" with a changed context; a configuration
    // that cannot be read gives an error with a limited context. The row with creation time 1
    // keeps the right pid, which shows that the pid alone is not enough.
    const std::vector<Case> cases = {
        {"no core", [](ProofMachine& m) { m.journal.core.reset(); }, "not proven", "instance-context-changed"},
        {"another process in the receipt",
         [](ProofMachine& m) { m.journal.core->core_creation_time = "1"; }, "not proven", "instance-context-changed"},
        {"the kernel has ended", [](ProofMachine& m) { m.kernel.stop(); }, "not proven", "instance-context-changed"},
        {"a changed configuration", [](ProofMachine& m) { ts::write_text(m.config_path, config_text() + " "); },
         "not proven", "instance-context-changed"},
        {"no configuration", [](ProofMachine& m) { fs::remove(m.config_path); },
         "program_rules_api_instance_config_limited", "instance-context-limited"},
        {"an instance that is no UUID", [](ProofMachine& m) { m.journal.instance = "instance-1"; }, "not proven",
         "instance-context-changed"},
        {"a configuration without a readable secret",
         [](ProofMachine& m) {
             ts::write_text(m.config_path, config_text(false));
             // The digest is renewed to fit the new text. Otherwise the row would stop at the
             // changed configuration and never get to the absent secret; the observation differs
             // from the missing file's for the same reason.
             m.journal.core->launch_config_digest = sha256_hex(config_text(false));
         },
         "program_rules_api_instance_config_limited", "instance-proof-limited"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProofMachine m(api.port());
        c.change(m);
        time.advance(2s);
        auto result = collect_api_identity_evidence(m.journal, m.config_path, time);
        EXPECT_EQ(describe(result), c.result);
        EXPECT_EQ(drain(*receiver), std::vector<std::string>{c.observation});
        EXPECT_EQ(api.requests.load(), 0) << "nothing sent";
        // Only a failed result has an error text to look at. The secret must not appear in it,
        // since such texts can be passed on.
        if (!result) {
            EXPECT_EQ(result.error().find(kSecret), std::string::npos);
        }
    }
}

TEST(ApiIdentityProof, AListenerThatNeverAnswersCostsAtMostTheClientsTime) {
    auto receiver = program_routing::open_routing_observation_queue();
    ASSERT_TRUE(receiver);
    // Takes the connection and then holds it without a reply, so only the client's own time limit
    // can end the request.
    testing::RawListener silent([](testing::RawConnection& c) { c.stall(); });
    ProofMachine m(silent.port());
    const auto started = std::chrono::steady_clock::now();
    // Called without the fake clock: the wait happens on a real socket, so it is measured in real
    // time.
    auto result = collect_api_identity_evidence(m.journal, m.config_path);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(describe(result), "program_rules_api_instance_request_limited");
    EXPECT_EQ(drain(*receiver), std::vector<std::string>{"instance-proof-limited"});
    // The lower bound shows that the call did wait for an answer and did not fail at once; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 3s);
}

// A settled TUN connection at the journal's revision, the journal stored.
void settle(ProofMachine& m) {
    using program_routing::Predicate;
    using program_routing::SlotName;
    m.journal.port = 40123;
    m.journal.blocked = *program_routing::build_publication_slot(m.journal.instance, SlotName::Blocked, Predicate::never());
    m.journal.proxy = *program_routing::build_publication_slot(m.journal.instance, SlotName::Proxy, Predicate::never());
    // The refresh takes no arguments and reads the journal from this folder, so a change to
    // m.journal has no effect on it until the journal is written again.
    auto written = program_routing::write_hot_publication(*program_routing::resolve_program_routing_dir(), m.journal);
    ASSERT_TRUE(written) << written.error();
    auto intent = ts::sample_intent(kContextRevision);
    intent.proxy_type = runtime_state::ProxyType::Tun;
    // The state files lie in the same folder as the kernel's configuration.
    const auto paths = runtime_state_store::runtime_state_paths_in(m.config_path.parent_path());
    ASSERT_TRUE(runtime_state_store::write_runtime_intent(paths.intent, intent));
    ASSERT_TRUE(runtime_state_store::write_runtime_snapshot(paths.snapshot, ts::sample_snapshot(kContextRevision)));
}

TEST(ApiIdentityRefresh, AsksTheKernelOnlyWhenTheOwnerCheckIsLimited) {
    auto receiver = program_routing::open_routing_observation_queue();
    ASSERT_TRUE(receiver) << "the refresh's observer start then finds the queue set up";
    // One API for all the blocks, so its count carries over: 0 after the first block, 1 after the
    // second, and reset by hand in the last.
    FakeControlApi api;
    {
        SCOPED_TRACE("a conflict: the fake API's listener is this process's, not the kernel's");
        ProofMachine m(api.port());
        settle(m);
        refresh_program_routing_api_identity();
        EXPECT_EQ(api.requests.load(), 0);
        EXPECT_TRUE(drain(*receiver).empty());
    }
    {
        SCOPED_TRACE("limited: the listener list and both tables fail");
        ProofMachine m(api.port());
        settle(m);
        // With all three calls failing, nobody can say who owns the port. That is neither a match
        // nor a conflict, and it is the one state in which the kernel is asked.
        for (const char* call : {"GetExtendedTcpTable", "GetTcpTable2", "GetTcp6Table2"}) {
            testing::inject_fault(testing::fault(call, FaultKind::Fail, 87));
        }
        refresh_program_routing_api_identity();
        EXPECT_EQ(api.requests.load(), 1);
        EXPECT_EQ(drain(*receiver), std::vector<std::string>{"instance-confirmed"});
    }
    {
        SCOPED_TRACE("confirmed: the kernel itself listens on the journal's port");
        // The same number goes to the journal and to the probe that runs as the kernel, so the
        // listener's pid is the one in the receipt.
        const std::uint16_t port = testing::free_port();
        ProofMachine m(port, testing::helper_executable("port_listener_probe"), {"127.0.0.1", std::to_string(port)});
        // Without this wait the refresh could run before the probe listens and find no owner at
        // all.
        ASSERT_TRUE(testing::wait_until([&] { return testing::port_accepts(port); }));
        settle(m);
        refresh_program_routing_api_identity();
        EXPECT_TRUE(drain(*receiver).empty()) << "no proof was tried";
    }
    {
        SCOPED_TRACE("no settled TUN connection at the journal's revision");
        ProofMachine m(api.port());
        settle(m);
        // The faults are injected again so that the owner check would be limited here too. Only
        // the revision is then left to hold the request back.
        for (const char* call : {"GetExtendedTcpTable", "GetTcpTable2", "GetTcp6Table2"}) {
            testing::inject_fault(testing::fault(call, FaultKind::Fail, 87));
        }
        m.journal.context_revision = kContextRevision + 1;
        // settle() stored revision 7; this second write puts 8 on disk, while the intent and the
        // snapshot stay at 7.
        auto written = program_routing::write_hot_publication(*program_routing::resolve_program_routing_dir(), m.journal);
        ASSERT_TRUE(written) << written.error();
        // Still 1 from the limited block.
        api.requests = 0;
        refresh_program_routing_api_identity();
        EXPECT_EQ(api.requests.load(), 0);
    }
}

}  // namespace api_identity_proof_test
}  // namespace pyrrox::routing_observer
