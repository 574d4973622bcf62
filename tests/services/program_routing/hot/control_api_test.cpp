// The hot application's control-API requests against a scripted control API
// on 127.0.0.1 that demands the Bearer secret: each answer with its result
// and the observations it leaves; the owner check as a table over scripted
// operations. Every test runs in a process of its own (one observation queue
// each), and reads the observations through that queue.
#include "services/program_routing/hot/control_api.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/hot/hot_observations.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "support/local_servers.h"
#include "support/temp_machine.h"
#include "connected_state.h"

namespace pyrrox::program_routing_hot {
namespace {

using namespace std::chrono_literals;
using program_routing::ApiOwnerVerdict;
using program_routing::RoutingObservation;
using routing_observer::ApiIdentityProof;

// The scripted server compares against this value and Script hands it out as the authorization, so
// a request is accepted only if the code under test forwards what read_authorization returned. A
// run of 64 equal letters is also easy to search for in a serialised observation.
const std::string kSecret(64, 'e');
// The hyphenated lower-case spelling of an id. ConnectionDelete spells the same 32 hex digits in
// other ways to find which forms are accepted.
constexpr const char* kConnectionId = "5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f";

// What a test compares of one observation.
struct Seen {
    std::string phase;
    std::string code;
    // Empty when the observation carries no HTTP status, for example when the connection was
    // refused or a guard stopped the request.
    std::optional<std::uint16_t> status;
    bool limited = false;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print a failed
// comparison, for example api-read/response-limited/204/limited. An absent status prints as a
// dash.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << seen.phase << "/" << seen.code << "/" << (seen.status ? std::to_string(*seen.status) : "-") << "/"
               << (seen.limited ? "limited" : "full");
}

// Opens the queue when constructed, so a test declares it before the first call whose observations
// it wants to read.
struct Observations {
    program_routing::RoutingObservationReceiver receiver = *program_routing::open_routing_observation_queue();

    // Empties the queue, keeping the order of arrival. The table tests drain once per case;
    // anything left behind would be counted against the next case.
    std::vector<RoutingObservation> drain() {
        std::vector<RoutingObservation> out;
        while (auto next = receiver.try_receive()) out.push_back(std::move(*next));
        return out;
    }
    static std::vector<Seen> seen(const std::vector<RoutingObservation>& observations) {
        std::vector<Seen> out;
        // An absent limited flag and an explicit false both become false here. A test that has to
        // tell them apart looks at the RoutingObservation itself, as the owner table does for
        // instance-config-limited.
        for (const auto& o : observations) out.push_back({o.phase, o.code, o.http_status, o.limited.value_or(false)});
        return out;
    }
};

// A control API whose answers each case scripts; every request is counted,
// and one without the secret is answered 401 and counted apart.
class ScriptedControlApi {
public:
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

    ScriptedControlApi()
        : server_([this](httplib::Server& s) {
              // One handler serves the four routes, so the count and the secret check are the same
              // for GET, PATCH and DELETE. It captures this, so the object has to stay where it
              // was built while the server runs.
              auto handle = [this](const httplib::Request& request, httplib::Response& response) {
                  // Counted before the secret is checked and before the answer runs. A refused
                  // request therefore appears in both counters, and a slow answer is already
                  // counted when its client gives up.
                  ++requests;
                  {
                      // Handlers run on the server's threads while the test thread reads these
                      // fields, so both sides take the mutex.
                      std::lock_guard lock(mutex_);
                      last_method_ = request.method;
                      last_path_ = request.path;
                      last_body_ = request.body;
                      last_content_type_ = request.get_header_value("Content-Type");
                  }
                  // The scripted answer is not consulted without the exact header. A request that
                  // lost its secret gets 401 instead of the status the case expects, and also
                  // shows up in the final check of unauthorised.
                  if (request.get_header_value("Authorization") != "Bearer " + kSecret) {
                      ++unauthorised;
                      response.status = 401;
                      response.set_content(R"({"message":"Unauthorized"})", "application/json");
                      return;
                  }
                  Answer current;
                  {
                      std::lock_guard lock(mutex_);
                      // The answer is copied under the lock and called after it is released. An
                      // answer that sleeps would otherwise hold up answer() and the last_
                      // accessors for as long as it runs.
                      current = answer_;
                  }
                  current(request, response);
              };
              s.Get("/configs", handle);
              s.Get("/connections", handle);
              s.Patch("/configs", handle);
              // The pattern takes any non-empty remainder, not just well-formed ids. A malformed
              // id that did get sent would reach the handler and raise the request count, which is
              // what the zero-request cases rely on.
              s.Delete(R"(/connections/(.+))", handle);
          }) {}

    // Takes effect for requests that fetch their answer after this call; a handler already running
    // keeps the copy it took.
    void answer(Answer next) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(next);
    }
    std::string last_path() {
        std::lock_guard lock(mutex_);
        return last_path_;
    }
    std::string last_body() {
        std::lock_guard lock(mutex_);
        return last_body_;
    }
    std::string last_content_type() {
        std::lock_guard lock(mutex_);
        return last_content_type_;
    }
    std::uint16_t port() const { return server_.port(); }

    // Atomic because server threads increment it while the test thread resets it between cases and
    // reads it afterwards.
    std::atomic<int> requests{0};
    std::atomic<int> unauthorised{0};

private:
    std::mutex mutex_;
    Answer answer_ = [](const httplib::Request&, httplib::Response& r) { r.status = 204; };
    std::string last_method_, last_path_, last_body_, last_content_type_;
    // Declared last on purpose of order: members are built in declaration order and destroyed in
    // reverse, so the mutex, the answer and the counters exist before a handler can run and
    // outlive the server.
    testing::LocalHttpServer server_;
};

ScriptedControlApi::Answer status_and_body(int status, std::string body, std::string type = "application/json") {
    // Captures by value because the returned function runs later on a server thread, when the
    // parameters are gone. An empty body sets no content at all, so such a response has no content
    // type from here.
    return [=](const httplib::Request&, httplib::Response& r) {
        r.status = status;
        if (!body.empty()) r.set_content(body, type);
    };
}

// A JSON object of exactly `size` bytes.
std::string document_of_size(std::size_t size) {
    std::string text = R"({"connections":[],"pad":")";
    // The opening text is 25 characters and the closing quote and brace are 2, so a size of
    // 4194304 gets 4194277 filler letters. The size must be at least 27: below that the unsigned
    // subtraction wraps round to a huge count.
    text.append(size - text.size() - 2, 'x');
    return text + "\"}";
}

// Gives the journal distinct numbers that the tests later look for in the observations. It matches
// connected_tun_state and a Script with the same port, so the owner check passes until a case
// changes something.
Journal journal_on(std::uint16_t port) {
    Journal journal;
    journal.instance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
    journal.api_port = port;
    // Has to equal the intent revision in connected_tun_state, which is also 7. The owner check
    // refuses a runtime whose revision differs from the journal's.
    journal.context_revision = 7;
    journal.accepted.source_saved_revision = 4;
    journal.mode_revision = 2;
    journal.confirmed_mode_revision = 1;
    journal.desired_enabled = true;
    // Three ids, which the observations report as pending_flows 3; the ids themselves do not
    // matter here.
    journal.cleanup.ids = {"a", "b", "c"};
    runtime_state::ProgramPolicyReceipt core;
    core.core_pid = 4321;
    core.core_creation_time = "133800000000000000";
    journal.core = core;
    return journal;
}

// Operations that answer by call: the n-th call gets the n-th entry, later
// calls the last one.
template <class T>
struct ByCall {
    std::vector<T> answers;
    std::size_t calls = 0;
    // The counter keeps rising after the last entry is reached, so calls is the true number of
    // calls. With the answers true and false, calls one to three give true, false, false. The list
    // must not be empty, since size() - 1 would wrap.
    T next() {
        const std::size_t at = std::min(calls++, answers.size() - 1);
        return answers[at];
    }
};

// The defaults describe an owner check that passes, so a case states only what differs. Cases
// usually replace an answers list as a whole and leave its call counter alone.
struct Script {
    ByCall<Result<runtime_state::PersistedRuntimeState>> states{{testing_support::connected_tun_state()}};
    ByCall<Result<bool>> identities{{true}};
    ByCall<ApiOwnerVerdict> owners{{ApiOwnerVerdict::confirmed}};
    // The listener list alone, as a kept answer's recheck reads it.
    ByCall<ApiOwnerVerdict> listed{{ApiOwnerVerdict::confirmed}};
    Result<platform::Path> folder = platform::Path("/state/sing-box");
    Result<ApiIdentityProof> proof = ApiIdentityProof::proven;
    bool fresh = true;
    Result<std::string> authorization = "Bearer " + kSecret;
    // The configuration path given to the latest identity proof, kept so that the owner table can
    // check how it was derived from the state folder.
    std::optional<platform::Path> proof_config;
    int proofs = 0;

    // The operations refer back to this Script instead of copying it. The Script must outlive
    // them, and a change made after this call is seen by the next operation; the tests of a pass
    // depend on that.
    ControlApiOps ops(std::uint16_t controller_port) {
        ControlApiOps ops;
        ops.load_runtime_state = [this] { return states.next(); };
        ops.verify_process_identity = [this](const runtime_state::ProgramPolicyReceipt&) { return identities.next(); };
        // The pid and port arguments are ignored: the script decides the verdict, and the calls
        // counter tells how many times the owner tables were read.
        ops.observe_api_port_owner = [this](std::uint32_t, std::uint16_t) { return owners.next(); };
        ops.observe_listed_port_owner = [this](std::uint32_t, std::uint16_t) { return listed.next(); };
        ops.state_folder = [this] { return folder; };
        ops.collect_api_identity_evidence = [this](const Journal&, const platform::Path& config) {
            ++proofs;
            proof_config = config;
            return proof;
        };
        ops.is_api_identity_evidence_fresh = [this](const Journal&, std::uint64_t max_age) {
            // Checks the age limit the owner check passes in. The expectation runs only in cases
            // that get as far as asking about freshness.
            EXPECT_EQ(max_age, 3u);
            return fresh;
        };
        ops.read_authorization = [this] { return authorization; };
        ops.controller_port = controller_port;
        return ops;
    }
};

std::shared_ptr<http::Client> control_api_client() {
    auto client = routing_observer::kernel_control_api_client();
    EXPECT_TRUE(client) << (client ? "" : client.error());
    return *client;
}

// The control API's client but with room for a loaded machine to move the
// 4 MiB answers: what a case checks there is the size, not the time.
std::shared_ptr<http::Client> roomy_control_api_client() {
    // Built from the same option function as the real client with the time limit raised to ten
    // seconds, so the other options stay those of the product.
    auto client = http::Client::create(routing_observer::control_api_client_options(std::chrono::seconds(10)));
    EXPECT_TRUE(client) << (client ? "" : client.error());
    return *client;
}

// Lets the read table exercise the HTTP side alone; the owner check has tables of its own further
// down.
const OwnerGuard kPass = [](const Journal&) -> Result<void> { return {}; };

TEST(GuardedRead, EachAnswerGivesItsCodeAndObservations) {
    testing::TempMachine machine;
    Observations observations;
    ScriptedControlApi api;
    auto client = control_api_client();
    ASSERT_TRUE(client);
    auto roomy = roomy_control_api_client();
    ASSERT_TRUE(roomy);
    // A port with no listener, so connecting to it fails at the transport and reaches no handler.
    const std::uint16_t refused = testing::closed_port();

    struct Case {
        const char* name;
        ApiReadPurpose purpose;
        ScriptedControlApi::Answer answer;
        std::optional<std::string> error;  // none: the document is read
        std::vector<Seen> seen;
        // Zero means the read failed before anything reached the server, which separates a blocked
        // request from one that was sent and answered badly.
        int requests = 1;
        // Runs after the operations are built, so it can alter the script, the journal and the
        // operations together.
        std::function<void(Script&, Journal&, ControlApiOps&)> setup = {};
        OwnerGuard guard = kPass;
        bool product_client = false;  // the kernel control API's own 650 ms client
    };
    // Used by a single case, whose guard passes on even counts and fails on odd ones.
    int guard_calls = 0;
    // Three errors are told apart. A failed transport or a status such as 301 or 500 gives
    // program_rules_api_failed; a 2xx answer without readable JSON gives
    // program_rules_api_read_failed; more than 4194304 bytes gives
    // program_rules_connections_limited, for configs as well as connections.
    const std::vector<Case> cases = {
        {"configs", ApiReadPurpose::mode_observe, status_and_body(200, R"({"mode":"program_on"})"), std::nullopt,
         {{"api-read", "response", 200, false}}},
        {"204 without a body", ApiReadPurpose::toggle_freeze, status_and_body(204, ""), "program_rules_api_read_failed",
         {{"api-read", "response-limited", 204, true}}},
        {"301 is not followed", ApiReadPurpose::rule_freeze,
         [](const httplib::Request&, httplib::Response& r) {
             r.status = 301;
             // The target is a route this server really has, so a client that followed the
             // redirect would send a further request and break the expected count of one.
             r.set_header("Location", "/configs");
         },
         "program_rules_api_failed", {{"api-read", "response-limited", 301, true}}},
        {"500", ApiReadPurpose::mode_confirm, status_and_body(500, R"({"message":"x"})"), "program_rules_api_failed",
         {{"api-read", "response-limited", 500, true}}},
        {"exactly 4 MiB", ApiReadPurpose::rule_rebuild_snapshot, status_and_body(200, document_of_size(4194304)),
         std::nullopt, {{"api-read", "response", 200, false}}},
        {"4 MiB and one byte of connections", ApiReadPurpose::rule_rebuild_verify,
         status_and_body(200, document_of_size(4194305)), "program_rules_connections_limited",
         {{"api-read", "response-limited", 200, true}}},
        {"4 MiB and one byte of configs", ApiReadPurpose::rule_rebuild_mode,
         status_and_body(200, document_of_size(4194305)), "program_rules_connections_limited",
         {{"api-read", "response-limited", 200, true}}},
        {"not JSON", ApiReadPurpose::toggle_cleanup_mode, status_and_body(200, "{\"mode\":", "text/plain"),
         "program_rules_api_read_failed", {{"api-read", "response-limited", 200, true}}},
        {"refused", ApiReadPurpose::mode_observe, status_and_body(200, "{}"), "program_rules_api_failed",
         {{"api-read", "transport-failed", std::nullopt, true}}, 0,
         [&](Script&, Journal& journal, ControlApiOps& ops) {
             // Both ports move together, so that the connection itself fails and not the
             // comparison between the journal's port and the configured one.
             journal.api_port = refused;
             ops.controller_port = refused;
         }},
        {"slower than 650 ms", ApiReadPurpose::toggle_cleanup_verify,
         [](const httplib::Request&, httplib::Response& r) {
             // Longer than the client's 650 ms, and the case asks for the product client because
             // the roomy one would wait it out. The request count is still one, as the handler
             // counts on arrival.
             std::this_thread::sleep_for(900ms);
             r.set_content("{}", "application/json");
         },
         "program_rules_api_failed", {{"api-read", "transport-failed", std::nullopt, true}}, 1, {}, kPass, true},
        {"no readable secret", ApiReadPurpose::mode_observe, status_and_body(200, "{}"), "program_rules_api_failed",
         {{"api-read", "transport-failed", std::nullopt, true}}, 0,
         [](Script& script, Journal&, ControlApiOps&) { script.authorization = fail("kernel control API secret missing"); }},
        {"guard fails before", ApiReadPurpose::mode_observe, status_and_body(200, "{}"),
         "program_rules_owner_observation_limited", {{"api-guard", "read-blocked", std::nullopt, true}}, 0, {},
         [](const Journal&) -> Result<void> { return fail("program_rules_owner_observation_limited"); }},
        {"guard passes before and fails after", ApiReadPurpose::toggle_freeze,
         status_and_body(200, R"({"connections":[]})"), "program_rules_core_exited",
         {{"api-guard", "read-superseded", 200, true}}, 1, {},
         [&](const Journal&) -> Result<void> {
             // The read calls the guard before the request and again after the answer. Count 0
             // passes and count 1 fails, so a good 200 answer is discarded and recorded as
             // read-superseded.
             if (guard_calls++ % 2 == 0) return {};
             return fail("program_rules_core_exited");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        Journal journal = journal_on(api.port());
        ControlApiOps ops = script.ops(api.port());
        if (c.setup) c.setup(script, journal, ops);
        api.answer(c.answer);
        api.requests = 0;
        auto document = read_kernel_api(c.product_client ? *client : *roomy, journal, c.purpose, c.guard, ops);
        if (c.error) {
            // ASSERT leaves the whole test function, so a case that fails here also ends the cases
            // after it.
            ASSERT_FALSE(document);
            EXPECT_EQ(document.error(), *c.error);
        } else {
            ASSERT_TRUE(document) << document.error();
            EXPECT_TRUE(document->is_object());
        }
        EXPECT_EQ(api.requests, c.requests);
        const auto words = api_read_purpose_words(c.purpose);
        // Without a request the server still holds the path of an earlier case, so there is
        // nothing to compare.
        if (c.requests > 0) {
            EXPECT_EQ(api.last_path(), "/" + std::string(words.path));
        }
        const auto recorded = observations.drain();
        // Compares the order as well as the content, and an unexpected extra observation fails the
        // case too.
        EXPECT_EQ(Observations::seen(recorded), c.seen);
        for (const auto& o : recorded) {
            EXPECT_EQ(o.http_method, "GET");
            EXPECT_EQ(o.api_endpoint, std::string(words.endpoint));
            EXPECT_EQ(o.api_purpose, std::string(words.purpose));
            // These numbers come from journal_on: context revision 7, accepted saved revision 4,
            // three clean-up ids and the core's pid. The failed and blocked reads must carry them
            // as well.
            EXPECT_EQ(o.intent_revision, 7u);
            EXPECT_EQ(o.saved_revision, 4u);
            EXPECT_EQ(o.pending_flows, 3u);
            EXPECT_EQ(o.core_pid, 4321u);
            // Searches the serialised form, so the secret is caught in whichever field it might
            // turn up.
            EXPECT_EQ(o.to_value().dump().find(kSecret), std::string::npos);
        }
    }
    // This counter is not reset between cases, so one check covers the whole table.
    EXPECT_EQ(api.unauthorised, 0) << "every request carried the secret";
}

TEST(ModePatch, SendsTheModeAndObservesEachStep) {
    testing::TempMachine machine;
    Observations observations;
    ScriptedControlApi api;
    auto client = control_api_client();
    ASSERT_TRUE(client);

    struct Case {
        const char* name;
        ScriptedControlApi::Answer answer;
        bool ok;
        std::vector<Seen> seen;
        int requests = 1;
        std::function<void(Script&, Journal&, ControlApiOps&)> setup = {};
    };
    // The attempt is recorded before the secret and the port are looked at, so it appears even
    // when nothing is sent. A 400 leaves both a response and a response-limited entry, while a
    // failure without an answer leaves transport-failed.
    const std::vector<Case> cases = {
        {"204", status_and_body(204, ""), true, {{"mode-patch", "attempt", {}, false}, {"mode-patch", "response", 204, false}}},
        {"400", status_and_body(400, R"({"message":"x"})"), false,
         {{"mode-patch", "attempt", {}, false},
          {"mode-patch", "response", 400, false},
          {"mode-patch", "response-limited", 400, true}}},
        {"refused", status_and_body(204, ""), false,
         {{"mode-patch", "attempt", {}, false}, {"mode-patch", "transport-failed", {}, true}}, 0,
         [](Script&, Journal& journal, ControlApiOps& ops) {
             // Assigns the same closed port to both sides, keeping this case apart from the later
             // one in which the two ports disagree.
             journal.api_port = ops.controller_port = testing::closed_port();
         }},
        {"no readable secret", status_and_body(204, ""), false,
         {{"mode-patch", "attempt", {}, false}, {"mode-patch", "transport-failed", {}, true}}, 0,
         [](Script& script, Journal&, ControlApiOps&) { script.authorization = fail("kernel control API secret missing"); }},
        {"another port than the configured one", status_and_body(204, ""), false,
         {{"mode-patch", "attempt", {}, false}, {"mode-patch", "transport-failed", {}, true}}, 0,
         [](Script&, Journal&, ControlApiOps& ops) { ops.controller_port = 22110; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        Journal journal = journal_on(api.port());
        ControlApiOps ops = script.ops(api.port());
        if (c.setup) c.setup(script, journal, ops);
        api.answer(c.answer);
        api.requests = 0;
        auto patched = patch_kernel_mode(*client, journal, "program_off", ops);
        EXPECT_EQ(static_cast<bool>(patched), c.ok);
        if (!c.ok) {
            // The caller gets this one error whatever went wrong; the observations are what tell a
            // refused connection from a rejected mode.
            EXPECT_EQ(patched.error(), "program_rules_mode_unknown");
        }
        EXPECT_EQ(api.requests, c.requests);
        if (c.requests > 0) {
            // Compared as exact text, so extra fields or added spaces in the body fail the case.
            EXPECT_EQ(api.last_body(), R"({"mode":"program_off"})");
            EXPECT_EQ(api.last_content_type(), "application/json");
        }
        const auto recorded = observations.drain();
        EXPECT_EQ(Observations::seen(recorded), c.seen);
        for (const auto& o : recorded) {
            EXPECT_EQ(o.http_method, "PATCH");
            EXPECT_EQ(o.api_endpoint, "configs");
            // The purpose belongs to reads. A PATCH observation leaves it absent.
            EXPECT_FALSE(o.api_purpose);
        }
    }
    EXPECT_EQ(api.unauthorised, 0);

    Journal journal = journal_on(api.port());
    // The helper passes the guard's result through and records an observation for a failure alone.
    // The two calls therefore leave a single guard-blocked entry.
    EXPECT_FALSE(record_mode_patch_guard_block(fail("program_rules_core_exited"), journal));
    EXPECT_TRUE(record_mode_patch_guard_block({}, journal));
    EXPECT_EQ(Observations::seen(observations.drain()), (std::vector<Seen>{{"mode-patch", "guard-blocked", {}, false}}));
}

TEST(ConnectionDelete, OnlyConnectionIdsAreSent) {
    testing::TempMachine machine;
    Observations observations;
    ScriptedControlApi api;
    auto client = control_api_client();
    ASSERT_TRUE(client);
    struct Case {
        std::string id;
        int status;
        bool ok;
        // Zero means the id, or the missing secret, stopped the deletion before the network.
        int requests;
        std::function<void(Script&)> setup = {};
    };
    // Four spellings are accepted: hyphenated, 32 bare hex digits, a lower-case urn:uuid: prefix,
    // and braces. The upper-case prefix is refused although upper-case digits pass. The path and
    // query attempts show that an id cannot redirect the request to another endpoint.
    const std::vector<Case> cases = {
        {kConnectionId, 204, true, 1},
        {"5F0C2A4E8B1D4C3A9E7F0A1B2C3D4E5F", 204, true, 1},
        {"urn:uuid:5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f", 204, true, 1},
        {"{5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f}", 204, true, 1},
        {kConnectionId, 500, false, 1},
        {"../configs", 204, false, 0},
        {"5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f?x=1", 204, false, 0},
        {"URN:UUID:5f0c2a4e-8b1d-4c3a-9e7f-0a1b2c3d4e5f", 204, false, 0},
        {"", 204, false, 0},
        {kConnectionId, 204, false, 0, [](Script& s) { s.authorization = fail("kernel control API secret missing"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Script script;
        if (c.setup) c.setup(script);
        Journal journal = journal_on(api.port());
        api.answer(status_and_body(c.status, ""));
        api.requests = 0;
        auto deleted = delete_kernel_connection(*client, journal, c.id, script.ops(api.port()));
        EXPECT_EQ(static_cast<bool>(deleted), c.ok);
        EXPECT_EQ(api.requests, c.requests);
        if (c.requests > 0) {
            EXPECT_EQ(api.last_path(), "/connections/" + c.id) << "written as the kernel listed it";
        }
    }
    EXPECT_EQ(api.unauthorised, 0);
    // Deletions leave no observation, neither when they succeed nor when the kernel answers 500 or
    // the id is refused.
    EXPECT_TRUE(observations.drain().empty());
}

TEST(OwnerGuard, EachScriptedAnswerGivesItsVerdict) {
    Observations observations;
    const auto limited = Result<runtime_state::PersistedRuntimeState>(fail("state lock timeout"));
    // Starts from the passing state and applies one change, so a refusal can be put down to that
    // field.
    auto state_with = [](const std::function<void(runtime_state::PersistedRuntimeState&)>& change) {
        auto state = testing_support::connected_tun_state();
        change(state);
        return Result<runtime_state::PersistedRuntimeState>(state);
    };
    struct Case {
        const char* name;
        std::function<void(Script&, Journal&)> setup;
        std::optional<std::string> error;
        std::vector<Seen> seen = {};
        // How many times the identity proof is collected. It stays at zero when the port's owner
        // is settled without it or the check stops earlier.
        int proofs = 0;
    };
    // The check looks at the runtime, the process and the port owner twice, with the identity
    // proof between the looks when the first owner verdict is limited. A list with one answer
    // covers both looks; a second entry changes the later one. A conflict is recorded as
    // foreign-owner at the first look but leaves no observation at the second.
    const std::vector<Case> cases = {
        {"confirmed", [](Script&, Journal&) {}, std::nullopt},
        {"connection type proxy",
         [&](Script& s, Journal&) {
             s.states.answers = {state_with([](auto& st) { st.proxy_type = runtime_state::ProxyType::Proxy; })};
         },
         "program_rules_owner_observation_limited"},
        {"applied revision lags",
         [&](Script& s, Journal&) { s.states.answers = {state_with([](auto& st) { st.applied_intent_revision = 6; })}; },
         "program_rules_owner_observation_limited"},
        {"no active session",
         [&](Script& s, Journal&) { s.states.answers = {state_with([](auto& st) { st.session_active = false; })}; },
         "program_rules_owner_observation_limited"},
        {"state unreadable", [&](Script& s, Journal&) { s.states.answers = {limited}; }, "state lock timeout"},
        {"no core", [](Script&, Journal& j) { j.core.reset(); }, "program_rules_owner_observation_limited"},
        {"port not the configured one", [](Script&, Journal& j) { j.api_port = 22111; },
         "program_rules_owner_observation_limited"},
        {"process replaced", [](Script& s, Journal&) { s.identities.answers = {false}; },
         "program_rules_owner_observation_limited"},
        {"identity unreadable", [](Script& s, Journal&) { s.identities.answers = {fail("access denied")}; },
         "access denied"},
        {"foreign owner", [](Script& s, Journal&) { s.owners.answers = {ApiOwnerVerdict::conflict}; },
         "program_rules_owner_observation_limited", {{"api-identity", "foreign-owner", {}, false}}},
        {"limited with a fresh proof", [](Script& s, Journal&) { s.owners.answers = {ApiOwnerVerdict::limited}; },
         std::nullopt, {}, 1},
        {"limited with a stale proof",
         [](Script& s, Journal&) {
             s.owners.answers = {ApiOwnerVerdict::limited};
             // A proof that holds but is too old ends like one that was not proven: same error,
             // same observation.
             s.fresh = false;
         },
         "program_rules_owner_observation_limited", {{"api-identity", "instance-proof-limited", {}, false}}, 1},
        {"limited and not proven",
         [](Script& s, Journal&) {
             s.owners.answers = {ApiOwnerVerdict::limited};
             s.proof = ApiIdentityProof::not_proven;
         },
         "program_rules_owner_observation_limited", {{"api-identity", "instance-proof-limited", {}, false}}, 1},
        {"limited and the proof fails",
         [](Script& s, Journal&) {
             s.owners.answers = {ApiOwnerVerdict::limited};
             // A proof that fails outright passes its own error on, and the owner check adds no
             // observation to it.
             s.proof = fail("program_rules_api_instance_request_limited");
         },
         "program_rules_api_instance_request_limited", {}, 1},
        {"limited without a state folder",
         [](Script& s, Journal&) {
             s.owners.answers = {ApiOwnerVerdict::limited};
             // Without the folder there is no configuration path, so the proof is never collected
             // and the count stays at zero.
             s.folder = fail("no roaming folder");
         },
         "program_rules_api_instance_config_limited", {{"api-identity", "instance-config-limited", {}, false}}},
        {"process replaced at the second look", [](Script& s, Journal&) { s.identities.answers = {true, false}; },
         "program_rules_owner_observation_limited"},
        {"a conflict at the second look",
         [](Script& s, Journal&) { s.owners.answers = {ApiOwnerVerdict::limited, ApiOwnerVerdict::conflict}; },
         "program_rules_owner_observation_limited", {}, 1},
        {"runtime moved on meanwhile",
         [&](Script& s, Journal&) {
             // The first look sees revision 7 and passes; the second sees 8, which no longer
             // matches the journal's 7. The owner's confirmation in between does not save the
             // verdict.
             s.states.answers = {testing_support::connected_tun_state(), state_with([](auto& st) { st.intent_revision = 8; })};
         },
         "program_rules_owner_observation_limited"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        // No server runs in this test. The port is only compared with the one given to the
        // operations, so any number would do if both sides agree.
        Journal journal = journal_on(22110);
        c.setup(script, journal);
        auto verdict = verify_kernel_api_owner(journal, script.ops(22110));
        if (c.error) {
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error(), *c.error);
        } else {
            EXPECT_TRUE(verdict) << verdict.error();
        }
        EXPECT_EQ(script.proofs, c.proofs);
        if (c.proofs > 0) {
            // The path is the scripted state folder with the configuration's file name appended,
            // so this also shows that the folder operation was used.
            EXPECT_EQ(script.proof_config, platform::Path("/state/sing-box/sing-box-config.json"));
        }
        const auto recorded = observations.drain();
        EXPECT_EQ(Observations::seen(recorded), c.seen);
        for (const auto& o : recorded) {
            EXPECT_FALSE(o.http_status);
            EXPECT_FALSE(o.observed_owner_pid);
            // This observation is recorded without the journal's context, so its optional fields
            // must be absent, not merely zero or false.
            if (o.code == "instance-config-limited") {
                EXPECT_FALSE(o.intent_revision) << "no context";
                EXPECT_FALSE(o.api_port);
                EXPECT_FALSE(o.limited);
            } else {
                EXPECT_EQ(o.intent_revision, 7u);
                EXPECT_EQ(o.api_port, 22110u);
            }
        }
    }
}

// Within one pass the owner tables are read by the first guard only; each
// later guard for the same kernel looks again at the runtime and the process,
// and anything else sends the guard back to the tables.
TEST(OwnerGuard, APassReadsTheOwnerTablesOnceForItsKernel) {
    Observations observations;
    struct Case {
        const char* name;
        std::function<void(Script&, Journal&)> between;  // after the pass's first guard
        std::optional<std::string> error;                 // of the second guard
        std::size_t table_reads;                          // by both guards
    };
    // A full check reads the tables twice, once per look. A total of 2 means the second guard used
    // the kept answer or failed without the tables; 4 means it ran the full check again.
    const std::vector<Case> cases = {
        {"the same kernel", [](Script&, Journal&) {}, std::nullopt, 2},
        {"its pid reused by another process",
         [](Script& s, Journal&) { s.identities.answers = {true, true, false}; },
         "program_rules_owner_observation_limited", 2},
        {"the runtime moved on",
         [](Script& s, Journal&) {
             auto moved = testing_support::connected_tun_state();
             moved.intent_revision = 8;
             // The first guard has already used up two state answers, and the call counter carries
             // on. The two repeated entries hold those places so that the changed state is the
             // third answer, the first one the second guard sees.
             s.states.answers = {testing_support::connected_tun_state(), testing_support::connected_tun_state(),
                                 moved};
         },
         "program_rules_owner_observation_limited", 2},
        {"the listener list names no owner",
         [](Script& s, Journal&) { s.listed.answers = {ApiOwnerVerdict::limited}; }, std::nullopt, 4},
        {"another kernel", [](Script&, Journal& j) { j.core->core_pid = 4322; }, std::nullopt, 4},
        {"another instance", [](Script&, Journal& j) { j.instance = "another"; }, std::nullopt, 4},
        {"another connection revision",
         [](Script& s, Journal& j) {
             // Journal and runtime move to 8 together, so the owner check can still pass. The kept
             // answer was given for revision 7, though, and the tables have to be read again.
             j.context_revision = 8;
             auto moved = testing_support::connected_tun_state();
             moved.intent_revision = moved.applied_intent_revision = 8;
             s.states.answers = {testing_support::connected_tun_state(), testing_support::connected_tun_state(),
                                 moved};
         },
         std::nullopt, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        ControlApiOps ops = script.ops(22110);
        // A new holder for each case stands for a new pass. The operations share it, so what the
        // first guard stores is there for the second.
        ops.pass_owner_proof = std::make_shared<PassOwnerProof>();
        Journal journal = journal_on(22110);
        ASSERT_TRUE(verify_kernel_api_owner(journal, ops));
        // Changes the script the operations already point to, without rebuilding them.
        c.between(script, journal);
        auto second = verify_kernel_api_owner(journal, ops);
        if (c.error) {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error(), *c.error);
        } else {
            EXPECT_TRUE(second) << second.error();
        }
        EXPECT_EQ(script.owners.calls, c.table_reads);
        // Covers the refused cases too: a changed process or runtime behind a kept answer is not
        // recorded by the owner check.
        EXPECT_TRUE(observations.drain().empty());
    }

    // A failed look forgets the answer; so does the next pass.
    Script script;
    ControlApiOps ops = script.ops(22110);
    ops.pass_owner_proof = std::make_shared<PassOwnerProof>();
    const Journal journal = journal_on(22110);
    ASSERT_TRUE(verify_kernel_api_owner(journal, ops));
    // The first guard used the first two answers. The next guard gets false and fails without
    // touching the tables; the one after gets true and reads them twice, which brings the total
    // from 2 to 4.
    script.identities.answers = {true, true, false, true};
    EXPECT_FALSE(verify_kernel_api_owner(journal, ops));
    EXPECT_TRUE(verify_kernel_api_owner(journal, ops));
    EXPECT_EQ(script.owners.calls, 4u) << "the pid that failed is proven anew through the tables";
    // Clearing the holder is how a new pass begins, so the next guard makes two more table reads,
    // 6 in all.
    ops.pass_owner_proof->forget();
    EXPECT_TRUE(verify_kernel_api_owner(journal, ops));
    EXPECT_EQ(script.owners.calls, 6u);
}

// A second listener on the control-API port after the pass's first guard (a
// socket sharing the port through address reuse): the next guard of the pass
// sees it in the listener list, sends nothing and forgets the answer, so the
// guard after it reads the owner tables again.
TEST(OwnerGuard, ASecondListenerAfterThePassesFirstGuardBlocksTheNextRequest) {
    testing::TempMachine machine;
    Observations observations;
    ScriptedControlApi api;
    auto client = control_api_client();
    ASSERT_TRUE(client);
    Script script;
    ControlApiOps ops = script.ops(api.port());
    ops.pass_owner_proof = std::make_shared<PassOwnerProof>();
    const Journal journal = journal_on(api.port());
    // Puts the real owner check into the read in place of kPass. It refers to ops, so both the
    // guard and the read work with the same kept answer.
    const OwnerGuard guard = [&](const Journal& j) { return verify_kernel_api_owner(j, ops); };
    ASSERT_TRUE(guard(journal));
    ASSERT_TRUE(ops.pass_owner_proof->holds(journal));

    // The listener list feeds the recheck of the kept answer, and the owner tables feed the full
    // check after it is forgotten. Both have to report the conflict for the two later guards to
    // fail.
    script.listed.answers = {ApiOwnerVerdict::conflict};
    script.owners.answers = {ApiOwnerVerdict::conflict};
    auto read = read_kernel_api(*client, journal, ApiReadPurpose::toggle_cleanup_mode, guard, ops);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "program_rules_owner_observation_limited");
    EXPECT_EQ(api.requests, 0);
    EXPECT_FALSE(ops.pass_owner_proof->holds(journal));
    // The order shows who recorded what: the owner check reports the foreign owner first, then the
    // read reports that its guard blocked it.
    EXPECT_EQ(Observations::seen(observations.drain()),
              (std::vector<Seen>{{"api-identity", "foreign-owner", {}, false}, {"api-guard", "read-blocked", {}, true}}));
    EXPECT_EQ(script.owners.calls, 2u) << "the first guard's two looks; the recheck reads no table";

    EXPECT_FALSE(guard(journal));
    // One more read and not two, because the conflict ends the full check at its first look.
    EXPECT_EQ(script.owners.calls, 3u) << "with the answer forgotten the guard reads the tables";
    EXPECT_EQ(api.requests, 0);
}

// An answer that rests on an identity proof is asked for anew by every guard:
// the proof's own freshness decides, and its request is sent as before.
TEST(OwnerGuard, AnAnswerFromAnIdentityProofIsNotKept) {
    Observations observations;
    Script script;
    script.owners.answers = {ApiOwnerVerdict::limited};
    ControlApiOps ops = script.ops(22110);
    ops.pass_owner_proof = std::make_shared<PassOwnerProof>();
    const Journal journal = journal_on(22110);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(verify_kernel_api_owner(journal, ops));
    EXPECT_EQ(script.proofs, 3);
    // Three guards with two looks each. Had the answer been kept after the first guard, the total
    // would have stopped at 2.
    EXPECT_EQ(script.owners.calls, 6u);
    EXPECT_FALSE(ops.pass_owner_proof->holds(journal));
    EXPECT_TRUE(observations.drain().empty());
}

TEST(HotObservation, CarriesTheJournalContextAndANormalisedMode) {
    Journal journal = journal_on(22110);
    journal.cleanup.limited = true;
    journal.confirmed_enabled = false;
    program_routing::Applied applied;
    // Differs from the accepted saved revision, 4, so a mix-up of the two fields would show in the
    // comparison.
    applied.target.source_saved_revision = 3;
    journal.applied = applied;
    // The flag true becomes httpStatus 200. The mode is written with a capital on purpose: names
    // are matched exactly, so Rule is reported as unknown.
    auto o = build_hot_observation(journal, "mode-readback", "observed", true, std::string_view("Rule"));
    EXPECT_EQ(o.to_value().dump(),
              json::Value({{"sequence", 0},
                           {"producerPid", 0},
                           {"observedAt", ""},
                           {"phase", "mode-readback"},
                           {"code", "observed"},
                           {"intentRevision", 7},
                           {"savedRevision", 4},
                           {"appliedSavedRevision", 3},
                           {"modeRevision", 2},
                           {"confirmedModeRevision", 1},
                           {"desiredEnabled", true},
                           {"confirmedEnabled", false},
                           {"corePid", 4321},
                           {"apiPort", 22110},
                           {"pendingFlows", 3},
                           {"limited", true},
                           {"httpStatus", 200},
                           {"observedMode", "unknown"}})
                  .dump());
    // With the optional parts of the journal gone, the matching fields must be absent. A zero pid
    // or a false flag would read as something that was observed.
    journal.core.reset();
    journal.applied.reset();
    journal.confirmed_enabled.reset();
    auto bare = build_hot_observation(journal, "mode-wait", "content-pending", false, std::nullopt);
    EXPECT_FALSE(bare.core_pid);
    EXPECT_FALSE(bare.applied_saved_revision);
    EXPECT_FALSE(bare.confirmed_enabled);
    EXPECT_FALSE(bare.http_status);
    EXPECT_FALSE(bare.observed_mode);
    // Case and trailing spaces count, and a name outside the four known modes is replaced by
    // unknown, so text from the API does not reach an observation unchanged unless it is one of
    // those four.
    for (const auto& [text, mode] : std::vector<std::pair<std::string, std::string>>{
             {"rule", "rule"}, {"global", "global"}, {"program_on", "program_on"}, {"program_off", "program_off"},
             {"Rule", "unknown"}, {"program_on ", "unknown"}, {"", "unknown"}, {"direct", "unknown"}}) {
        EXPECT_EQ(normalize_observed_mode(text), mode) << text;
    }
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
