// The command dispatcher on the recording shell: the 78 names, the argument
// kinds with their failure texts and caps, the sender check and the managed
// states.
#include "app/dispatcher/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/progress/publication.h"
#include "services/diagnostics/manual_control/capture_preparation.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/account/session_store/credential_entries.h"
#include "services/common/settings/settings_records.h"
#include "support/fake_account_service.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::app::dispatcher {
namespace {

using nlohmann::json;
using testing::CapturedAnswer;
using testing::FakeDesktopShell;

constexpr const char* kAppPage = "pyrrox-app://localhost/index.html";

// A record each record argument takes: the records whose reader exists in
// their default form, the others (read with their bodies, later) as any value.
json dispatch_record_sample(std::string_view type) {
    if (type == "AppSettings") return settings::AppSettings{}.to_value();
    if (type == "ProgramRoutingSettings") return program_routing::ProgramRoutingSettings{}.to_value().value();
    if (type.starts_with("list of ")) return json::array();
    return json::object();
}

// A value each kind of argument takes, so that a call reaches its body.
json dispatch_sample_value(const ArgSpec& spec) {
    switch (spec.kind) {
        case ArgKind::text: return "x";
        case ArgKind::boolean: return true;
        case ArgKind::u64: return 1;
        case ArgKind::number: return 1.5;
        case ArgKind::text_list: return json::array({"a"});
        case ArgKind::record: return dispatch_record_sample(spec.type_name);
        default: return nullptr;  // every optional kind: none
    }
}

json dispatch_sample_payload(const CommandSpec& spec) {
    json payload = json::object();
    for (const auto& arg : spec.args) payload[std::string(arg.key)] = dispatch_sample_value(arg);
    return payload;
}

class Dispatcher : public ::testing::Test {
protected:
    Dispatcher() {
        // Built bodies read and write the machine: this test's own, where an
        // elevated relaunch is declined.
        machine.set("elevationPrompt", "decline");
        states.manage(std::make_shared<runtime_state::SharedState>(), "SharedState");
        states.manage(std::make_shared<session_store::SessionState>(), "SessionState");
        states.manage(std::make_shared<kernel_process::KernelProcessState>(), "KernelProcessState");
        states.manage(std::make_shared<commands::TrafficStatsState>(), "TrafficStatsState");
        shell.set_invoke_handler(invoke_handler(app));
    }

    // A cache clear a call started runs on threads of its own, on this
    // machine, and sends its progress to this shell: both outlive it. So do a
    // manual session's capture thread and periodic writer.
    ~Dispatcher() override {
        diagnostic_manual_control::stop_live_capture();
        manual_diagnostics::store::stop_manual_diagnostics_periodic_writer();
        if (cache_clear_progress::lock_cache_clear_operation_slot().handle() == cache_clear_before) return;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cache_clear_ended() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(cache_clear_ended());
    }

    bool cache_clear_ended() {
        for (const auto& [event, payload] : shell.emitted()) {
            if (event != cache_clear_progress::kCacheClearProgressEvent) continue;
            if (json::parse(payload).value("workerActive", true) == false) return true;
        }
        return false;
    }

    // The answer a page of `label` at `url` gets; "ok: <json>" or "failed: <text>".
    std::string call(const std::string& command, platform::InvokePayload payload, const std::string& label = "main",
                     const std::string& url = kAppPage) {
        auto answer = shell.invoke(label, command, std::move(payload), url);
        if (!answer->wait()) return "no answer";
        EXPECT_EQ(answer->answers(), 1) << command;
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }

    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> cache_clear_before =
        cache_clear_progress::lock_cache_clear_operation_slot().handle();
    // Built bodies reach this machine only.
    pyrrox::testing::TempMachine machine;
    FakeDesktopShell shell;
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 4, 4, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
};

std::string not_available(std::string_view command) {
    return "failed: " + std::string(command) + " is not available in this build";
}

// What a session command answers once its arguments were read, on this
// machine without an installation folder: its security gate refuses.
const std::string kSessionBodyRan = "failed: Security posture blocked sensitive operation";

TEST_F(Dispatcher, EachOfTheTableNamesIsTakenOnceAndItsNeighboursAreNot) {
    ASSERT_EQ(command_table().size(), 78u);
    std::set<std::string_view> names;
    for (const CommandSpec& spec : command_table()) {
        EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
        EXPECT_EQ(find_command(spec.name), &spec);
        // A body not built yet answers, after reading its arguments, that it is
        // not available; a built one never does. Quitting ends the shell's
        // loop, so it is called last, below, with the loop running.
        if (spec.name == "quit_app") {
            EXPECT_TRUE(spec.built);
        } else if (spec.built) {
            EXPECT_NE(call(std::string(spec.name), dispatch_sample_payload(spec)), not_available(spec.name));
        } else {
            EXPECT_EQ(call(std::string(spec.name), dispatch_sample_payload(spec)), not_available(spec.name));
        }

        std::string capital(spec.name);
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        for (const std::string& near : {capital, std::string(spec.name) + " ", std::string(spec.name) + "s",
                                        "x" + std::string(spec.name), "plugin:" + std::string(spec.name)}) {
            EXPECT_EQ(find_command(near), nullptr);
            EXPECT_EQ(call(near, dispatch_sample_payload(spec)), "failed: Command " + near + " not found");
        }
    }
    // Quitting, with the loop that takes the request running.
    const CommandSpec* quit = find_command("quit_app");
    ASSERT_NE(quit, nullptr);
    std::promise<void> running;
    std::thread loop([&] { shell.run([&] { running.set_value(); }); });
    running.get_future().wait();
    EXPECT_EQ(call("quit_app", dispatch_sample_payload(*quit)), "ok: null");
    loop.join();
    EXPECT_EQ(shell.exit_code(), 0);
}

struct ArgumentCase {
    std::string command;
    platform::InvokePayload payload;
    std::string expected;
};

std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
    return "failed: invalid args `" + key + "` for command `" + command + "`: " + reason;
}

TEST_F(Dispatcher, ArgumentsAreReadByTheirKindsWithTheFailureTexts) {
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    const std::string missing_revision = "command commit_settings missing required key expectedRevision";
    const std::vector<ArgumentCase> cases = {
        // Unsigned integers.
        {"commit_settings", json{{"expectedRevision", -1}, {"patch", json::object()}},
         invalid("expectedRevision", "commit_settings", "invalid value: integer `-1`, expected u64")},
        {"commit_settings", json{{"expectedRevision", 1.5}, {"patch", json::object()}},
         invalid("expectedRevision", "commit_settings", "invalid type: floating point `1.5`, expected u64")},
        {"commit_settings", json::parse(R"({"expectedRevision": 18446744073709551616, "patch": {}})"),
         invalid("expectedRevision", "commit_settings", "number out of range")},
        {"set_program_routing_enabled",
         json::parse(R"({"enabled": false, "expectedIntentRevision": 18446744073709551615})"),
         "failed: program_rules_context_changed"},
        // The largest revision read, then the patch's own reader.
        {"commit_settings", json::parse(R"({"expectedRevision": 18446744073709551615, "patch": [1]})"),
         invalid("patch", "commit_settings", "invalid type: integer `1`, expected a string")},
        {"commit_settings", json{{"expectedRevision", nullptr}, {"patch", json::object()}},
         invalid("expectedRevision", "commit_settings", "invalid type: null, expected u64")},
        // Missing keys; a payload that is not an object fails on the first required key.
        {"commit_settings", json::object(), invalid("expectedRevision", "commit_settings", missing_revision)},
        {"commit_settings", json("text"), invalid("expectedRevision", "commit_settings", missing_revision)},
        {"commit_settings", json::array({1, {}}), invalid("expectedRevision", "commit_settings", missing_revision)},
        {"commit_settings", json{{"expectedRevision", 1}},
         invalid("patch", "commit_settings", "command commit_settings missing required key patch")},
        // The page's event through its reader: `details` is required (null is a value).
        {"append_manual_diagnostic_event", json{{"event", {{"key", "k"}, {"message", "m"}}}},
         invalid("event", "append_manual_diagnostic_event", "missing field `details`")},
        {"append_manual_diagnostic_event", json{{"event", {{"key", "validation.x"}, {"message", "m"}, {"details", nullptr}}}},
         "failed: Reserved native evidence key"},
        // Only the required text matters; optional ones may be absent or null.
        {"native_account_login", json::object(),
         invalid("password", "native_account_login", "command native_account_login missing required key password")},
        {"native_account_login", json{{"password", "p"}}, kSessionBodyRan},
        {"native_account_login", json{{"username", nullptr}, {"email", nullptr}, {"password", "p"}}, kSessionBodyRan},
        {"native_account_login", json{{"password", nullptr}},
         invalid("password", "native_account_login", "invalid type: null, expected a string")},
        {"native_account_login", json{{"email", 5}, {"password", "p"}},
         invalid("email", "native_account_login", "invalid type: integer `5`, expected a string")},
        // No arguments: any payload; only optional ones: bytes still fail.
        {"get_request_rules", bytes, "ok: []"},
        {"get_request_rules", json(7), "ok: []"},
        {"get_request_rules", json{{"extra", 1}}, "ok: []"},
        {"get_local_startup_status", bytes,
         invalid("viewNonce", "get_local_startup_status",
                 "command get_local_startup_status expected a value for key viewNonce but the IPC call used a bytes "
                 "payload")},
        {"get_cache_clear_status", json{{"viewNonce", nullptr}}, "ok: null"},
        // Only optional ones: an object or null, nothing else is "no arguments".
        {"list_node_quality", json(nullptr), "ok: []"},
        {"list_node_quality", json("stable"),
         invalid("networkProfile", "list_node_quality", "payload must be an object or null: type=string")},
        {"get_local_startup_status", json(7),
         invalid("viewNonce", "get_local_startup_status", "payload must be an object or null: type=number")},
        {"toggle_runtime", json::array({1}),
         invalid("programTarget", "toggle_runtime", "payload must be an object or null: type=array")},
        {"clear_cache_and_relaunch", json(true),
         invalid("source", "clear_cache_and_relaunch", "payload must be an object or null: type=boolean")},
        // Null optionals of an asynchronous command.
        {"native_signup", json{{"username", "u"}, {"password", "p"}, {"email", nullptr}, {"inviteCode", nullptr}},
         kSessionBodyRan},
        {"toggle_runtime", json{{"expectedIntentRevision", -3}},
         invalid("expectedIntentRevision", "toggle_runtime", "invalid value: integer `-3`, expected u64")},
        // Numbers, lists, booleans, records read by their own readers.
        {"open_url_window", json{{"id", "a"}, {"url", "u"}, {"width", "w"}, {"height", 1}, {"title", "t"}},
         invalid("width", "open_url_window", "invalid type: string \"w\", expected f64")},
        {"list_related_programs", json{{"selectedPaths", json::array({"a", 1})}},
         invalid("selectedPaths", "list_related_programs", "invalid type: integer `1`, expected a string")},
        {"set_program_routing_quit_bridge", json{{"ready", "yes"}},
         invalid("ready", "set_program_routing_quit_bridge", "invalid type: string \"yes\", expected a boolean")},
        {"list_node_quality", json{{"networkProfile", "fast"}},
         invalid("networkProfile", "list_node_quality", "unknown variant `fast`, expected `stable` or `throughput`")},
        {"list_node_quality", json{{"networkProfile", nullptr}}, "ok: []"},
        {"apply_nodes", json{{"nodes", json::array({1})}, {"authEpoch", 1}, {"sessionOperationEpoch", 1}},
         invalid("nodes", "apply_nodes", "invalid type: integer `1`, expected struct ProxyNode")},
        // The one-click run's options, read before anything of the run happens.
        {"run_full_diagnostics", json{{"options", nullptr}},
         invalid("options", "run_full_diagnostics", "invalid type: null, expected struct DiagnosticRunOptions")},
        {"run_full_diagnostics", json{{"options", json::parse(R"(["full","default",true,90,true,null,7])")}},
         invalid("options", "run_full_diagnostics", "invalid length 7, expected fewer elements in array")},
        {"run_full_diagnostics", json{{"options", json{{"timeoutSeconds", -1}}}},
         invalid("options", "run_full_diagnostics", "invalid value: integer `-1`, expected u64")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.payload), c.expected) << c.command;
    }
}

TEST_F(Dispatcher, OversizedTextsAndArraysAreRefusedAtAnyDepth) {
    const std::string mib(kMaxArgumentTextBytes, 'n');
    EXPECT_EQ(call("native_account_login", json{{"email", mib}, {"password", "p"}}), kSessionBodyRan);
    EXPECT_EQ(call("native_account_login", json{{"email", "e"}, {"password", mib + "n"}}),
              invalid("password", "native_account_login", "value too large"));
    // Even an optional argument's value, and inside a record.
    EXPECT_EQ(call("native_account_login", json{{"password", "p"}, {"email", mib + "n"}}),
              invalid("email", "native_account_login", "value too large"));
    EXPECT_EQ(call("commit_settings", json{{"expectedRevision", 1}, {"patch", {{"language", mib + "n"}}}}),
              invalid("patch", "commit_settings", "value too large"));

    json paths = json::array();
    for (std::size_t i = 0; i < kMaxArgumentArrayElements; ++i) paths.push_back("p");
    // Read whole, then refused by the body before any process is looked at.
    EXPECT_EQ(call("list_related_programs", json{{"selectedPaths", paths}}), "failed: program_rules_selection_too_large");
    paths.push_back("p");
    EXPECT_EQ(call("list_related_programs", json{{"selectedPaths", paths}}),
              invalid("selectedPaths", "list_related_programs", "value too large"));
    EXPECT_EQ(call("perform_api_request", json{{"payload", {{"params", {{"deep", paths}}}}}}),
              invalid("payload", "perform_api_request", "value too large"));
}

TEST_F(Dispatcher, TheCacheClearCommandsRefuseArgumentsTheyCannotRead) {
    const std::string names = "one of `settings`, `error`, `security`, `tray`";
    const std::vector<ArgumentCase> cases = {
        {"clear_cache_and_relaunch", json{{"source", "Tray"}},
         invalid("source", "clear_cache_and_relaunch", "unknown variant `Tray`, expected " + names)},
        {"clear_cache_and_relaunch", json{{"source", "browser"}},
         invalid("source", "clear_cache_and_relaunch", "unknown variant `browser`, expected " + names)},
        {"clear_cache_and_relaunch", json{{"source", {{"tray", 1}}}},
         invalid("source", "clear_cache_and_relaunch", "invalid type: integer `1`, expected unit")},
        {"clear_cache_and_relaunch", json{{"source", json::object()}},
         invalid("source", "clear_cache_and_relaunch", "invalid value: map, expected map with a single key")},
        {"clear_cache_and_relaunch", json{{"source", {{"tray", nullptr}, {"error", nullptr}}}},
         invalid("source", "clear_cache_and_relaunch", "invalid value: map, expected map with a single key")},
        {"clear_cache_and_relaunch", json{{"source", {{"Tray", nullptr}}}},
         invalid("source", "clear_cache_and_relaunch", "unknown variant `Tray`, expected " + names)},
        {"clear_cache_and_relaunch", json{{"source", 3}},
         invalid("source", "clear_cache_and_relaunch", "invalid type: integer `3`, expected string or map")},
        {"clear_cache_and_relaunch", json{{"clearProgramRouting", "yes"}},
         invalid("clearProgramRouting", "clear_cache_and_relaunch",
                 "invalid type: string \"yes\", expected a boolean")},
        {"choose_cache_clear_options", json::object(),
         invalid("language", "choose_cache_clear_options",
                 "command choose_cache_clear_options missing required key language")},
        {"choose_cache_clear_options", json{{"language", 1}},
         invalid("language", "choose_cache_clear_options", "invalid type: integer `1`, expected a string")},
        // Nobody is at the machine and nothing is scripted: the question is cancelled.
        {"choose_cache_clear_options", json{{"language", "CN"}, {"clearProgramRouting", nullptr}}, "ok: null"},
        {"choose_cache_clear_options", json{{"language", "en"}, {"clearProgramRouting", 0}},
         invalid("clearProgramRouting", "choose_cache_clear_options", "invalid type: integer `0`, expected a boolean")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.payload), c.expected) << std::get<json>(c.payload).dump();
    }
}

TEST_F(Dispatcher, AnAsynchronousArgumentFailureArrivesFromItsTaskAfterTheCallReturned) {
    // The task pool's one worker is held, so the command's task cannot have run
    // when handle_invoke returns.
    WorkerPool held_tasks{PoolPolicy{"pyrrox-test-held", 1, 1, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle held_app{shell, states, held_tasks, blocking};
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    auto holder = held_tasks.spawn([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
    });

    auto captured = std::make_shared<CapturedAnswer>();
    platform::Invocation invocation;
    invocation.window_label = "main";
    invocation.page_url = kAppPage;
    invocation.command = "switch_node";
    invocation.payload = json{{"operationId", "o"}};
    invocation.responder =
        platform::InvokeResponder([captured](bool ok, std::string body) { captured->set(ok, std::move(body)); });
    EXPECT_TRUE(handle_invoke(held_app, invocation));
    EXPECT_FALSE(captured->answered());
    {
        std::lock_guard lock(mutex);
        open = true;
        released.notify_all();
    }
    ASSERT_TRUE(captured->wait());
    EXPECT_FALSE(captured->ok());
    EXPECT_EQ(captured->body(), "invalid args `nodeId` for command `switch_node`: command switch_node missing required key nodeId");
    EXPECT_EQ(captured->answers(), 1);
    EXPECT_TRUE(holder.join());
}

struct SenderCase {
    std::string label;
    std::string url;
    std::string command;
    json payload;
    std::string expected;
};

TEST_F(Dispatcher, CommandsAreTakenFromTheMainWindowAtTheApplicationsOriginOnly) {
    const std::string refused_settings = "failed: Command get_settings is not allowed from this window";
    const std::vector<SenderCase> cases = {
        {"main", kAppPage, "get_request_rules", json::object(), "ok: []"},
        {"main", "pyrrox-app://localhost/settings/advanced?tab=1", "get_request_rules", json::object(), "ok: []"},
        // The main window after its page went elsewhere.
        {"main", "https://example.com/", "get_settings", json::object(), refused_settings},
        {"main", "about:blank", "get_settings", json::object(), refused_settings},
        {"main", "http://127.0.0.1:1420/", "get_settings", json::object(), refused_settings},
        {"main", "", "get_settings", json::object(), refused_settings},
        // Let through: the body asks the shell to close the viewer, which this shell has not made.
        {"document-viewer", "pyrrox-app://localhost/document-viewer", "close_current_window", json::object(),
         "failed: window document-viewer not found"},
        {"document-viewer", "pyrrox-app://localhost/document-viewer", "get_settings", json::object(), refused_settings},
        {"second", kAppPage, "get_settings", json::object(), refused_settings},
        {"Main", kAppPage, "get_settings", json::object(), refused_settings},
        // Refused before anything is read: the bad argument is never looked at.
        {"second", kAppPage, "switch_node", json::object(),
         "failed: Command switch_node is not allowed from this window"},
        {"document-viewer", kAppPage, "perform_api_request", json::object(),
         "failed: Command perform_api_request is not allowed from this window"},
        // A name outside the table stays the bridge's.
        {"second", kAppPage, "get_setting", json::object(), "failed: Command get_setting not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.payload, c.label, c.url), c.expected) << c.label << " " << c.url;
    }
}

TEST_F(Dispatcher, AStateThatIsNotRegisteredFailsNamingTheCommandAndItsParameter) {
    commands::ManagedStates none;
    commands::AppHandle bare{shell, none, tasks, blocking};
    shell.set_invoke_handler(invoke_handler(bare));
    EXPECT_EQ(call("get_session_operation_epoch", json::object()),
              "failed: state not managed for field `sessionState` on command `get_session_operation_epoch`");
    EXPECT_EQ(call("get_traffic_snapshot", json::object()),
              "failed: state not managed for field `processState` on command `get_traffic_snapshot`");
    // The arguments are read first.
    EXPECT_EQ(call("apply_nodes", json::object()),
              invalid("nodes", "apply_nodes", "command apply_nodes missing required key nodes"));
    EXPECT_EQ(call("apply_nodes", json{{"nodes", json::array()}, {"authEpoch", 1}, {"sessionOperationEpoch", 2}}),
              "failed: state not managed for field `state` on command `apply_nodes`");
    EXPECT_EQ(call("run_full_diagnostics", json{{"options", json::object()}}),
              "failed: state not managed for field `state` on command `run_full_diagnostics`");
    shell.set_invoke_handler(invoke_handler(app));
}

// The session commands answer from the session store on this machine: the
// summary of this device's session, the epoch, and sign-out that clears both
// the session held and the one stored.
TEST_F(Dispatcher, TheSessionCommandsAnswerFromTheSessionStore) {
    const std::string empty =
        R"(ok: {"authFrom":null,"authFromKey":null,"sessionAvailable":false,"deviceTokenAvailable":false})";
    EXPECT_EQ(call("get_session_operation_epoch", json::object()), "ok: 0");

    // The store is read once, at the first summary.
    session_store::AuthSession stored;
    stored.auth_from = session_store::AuthFrom::Device;
    stored.auth_from_key = "dev-7";
    stored.auth_token = "tok";
    stored.auth_data = "Bearer d";
    stored.device_token = "dt";
    stored.updated_at = "2026-01-01T00:00:00+00:00";
    ASSERT_TRUE(session_store::write_credential_entry(session_store::kServiceName, session_store::kSessionEntry,
                                                      stored.serialize()));
    states.get<runtime_state::SharedState>()->lock().value()->device_info.device_id = "dev-7";
    const std::string held =
        R"(ok: {"authFrom":"device","authFromKey":"dev-7","sessionAvailable":true,"deviceTokenAvailable":true})";
    EXPECT_EQ(call("get_session_summary", json::object()), held);
    EXPECT_EQ(call("get_session_operation_epoch", json::object()), "ok: 0");

    // No answer carries a token.
    EXPECT_EQ(call("native_logout", json::object()), empty);
    EXPECT_EQ(call("get_session_operation_epoch", json::object()), "ok: 1");
    EXPECT_EQ(call("get_session_summary", json::object()), empty);
    auto left = session_store::read_credential_entry(session_store::kServiceName, session_store::kSessionEntry);
    ASSERT_TRUE(left) << left.error();
    EXPECT_FALSE(*left);

    // A sign-out while a cache clear drains the session is refused with its code.
    states.get<session_store::SessionState>()->lock().value()->draining = true;
    EXPECT_EQ(call("native_logout", json::object()), "failed: cache_clear_auth_busy");
    EXPECT_EQ(call("get_session_operation_epoch", json::object()), "ok: 1");
}

TEST_F(Dispatcher, TheDocumentDownloadReturnsAGbkPageAsItsText) {
    pyrrox::testing::FakeAccountService service;
    service.use_as_service_endpoint();
    service.script("/policy.html", {.body = "<h1>\xD6\xD0\xCE\xC4</h1>", .content_type = "text/html; charset=gbk"});
    EXPECT_EQ(call("fetch_document_content", json{{"url", service.url("/policy.html")}}),
              "ok: \"<h1>\xE4\xB8\xAD\xE6\x96\x87</h1>\"");
    EXPECT_EQ(call("fetch_document_content", json{{"url", "http://127.0.0.1/"}}),
              "failed: Failed to fetch document content");
}

}  // namespace
}  // namespace pyrrox::app::dispatcher
