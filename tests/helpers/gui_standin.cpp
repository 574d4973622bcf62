// The least stand-in for the GUI's runtime commands: it stages intents as the
// GUI does and starts the runtime host through the GUI's launcher, then stays
// alive as the host's parent.
//
//   gui_standin                    reads commands on standard input, one per line,
//                                  and answers each with "ok" or "error: <text>":
//     connect <tun|proxy> <global|rule> <share link> [<node id>]
//                                                       seal the node (its id from the link unless
//                                                       given, as a subscription keeps it across a
//                                                       refresh), stage the start, ensure the host
//     save-program-rules <save request JSON>            the page's save of its program rules (TUN picked
//                                                       in the settings first, as the page needs it);
//                                                       a save that freezes its rules gives the next
//                                                       TUN connect their frozen target
//     program-routing <on|off> <intent revision> [<saved revision>]
//                                                       the page's switch of program routing while
//                                                       connected, guarded by the revision it saw;
//                                                       switching on names the saved revision the
//                                                       page requires accepted
//     program-routing-state                             the page's read of program routing: "ok " and
//                                                       the view's JSON on the same line
//     nodes <share link> <node id> [<name>]             the page's commit of a node list (a subscription
//                                                       refresh) holding that one node, the connected one,
//                                                       through the node list command
//     disconnect                                        stage the stop, ensure the host
//     runtime-state                                     the page's read of the runtime view, which a
//                                                       manual diagnostics session records
//     cache-clear                                       a cache clear from the settings on a recording
//                                                       shell whose one window runs on the original web
//                                                       view profile; answered, once its worker has ended,
//                                                       "ok <restarts the shell saw> <progress JSON>"
//     relaunch                                          ensure the host again (after a crash)
//     raise-intent                                      the intent's revision raised, nothing else changed
//                                                       and no host ensured, as a settings commit leaves it
//                                                       for the running host to take
//     commit-mode <global|rule>                         the page's settings commit of the proxy mode (the
//                                                       intent's type kept) through the settings commands,
//                                                       whose outbox wakes a host on a thread of its own
//     watch                                             the GUI's runtime-state emitter from now on, on
//                                                       its own thread, as the GUI runs it (a host that
//                                                       ended is looked for); its payloads go nowhere
//     watch-end                                         the same, its passes not looking for an ended
//                                                       host: only the wait on the host's end hears it
//     page                                              "ok " and the runtime statuses the emitter sent
//                                                       the page so far, each change once, comma-separated
//     quit                                              the GUI's quit: the emitter stopped, a runtime
//                                                       whose host ended given back, then the end
//     tray-quit                                         the tray's Quit on a shell whose loop is not
//                                                       running (its exit refused): the process ends
//                                                       with the code the fallback gives, unanswered
//     exit                                              end (so does the end of the input)
//   gui_standin --runtime-host ... the process entry itself, so that launcher,
//                                  parent and host are one executable
//   gui_standin --network-recovery ...   the same for network recovery, which
//                                  recognises the host as a copy of itself
//
// With PYRROX_STANDIN_TRAFFIC_RING naming a file, a host ending writes the
// traffic observations its process kept (the ring the diagnostics report
// reads) there as a JSON array, so that a test sees the host's own ring.
//
// Started with the machine's elevation mark, like the elevated GUI, it starts
// the host directly. Intents carry the settings' current revision and no kill
// switch, so startup recovery leaves them alone.
#include <chrono>
#include <functional>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/process_entry.h"
#include "app/tray_menu.h"
#include "commands/shell/app_handle.h"
#include "commands/shell/managed_states.h"
#include "foundation/worker_pool.h"
#include "commands/runtime/runtime_state_command.h"
#include "commands/settings/apply_nodes.h"
#include "commands/settings/settings_commands.h"
#include "commands/program_routing/program_routing_mode.h"
#include "commands/program_routing/program_routing_save.h"
#include "commands/program_routing/program_routing_state.h"
#include "foundation/json/enumeration.h"
#include "foundation/json/writer.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "platform/known_folders.h"
#include "services/state/runtime_host_presence/verified_host.h"
#include "services/cache_clear/operation/start_worker.h"
#include "services/control/host_loss/background_recovery.h"
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/runtime/runtime_host/host_launch.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/runtime/traffic_stats/traffic_observer.h"
#include "services/common/settings/settings_store.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "support/fake_desktop_shell.h"

using namespace pyrrox;

namespace {

using runtime_state::ProxyMode;
using runtime_state::ProxyNode;
using runtime_state::ProxyType;

struct Start {
    ProxyType type;
    ProxyMode mode;
};

// The frozen rules of the last save that asked for them, carried by TUN connects.
std::optional<runtime_state::ProgramPolicyTarget> frozen_program_rules;

// Writes the intent at the next revision after `change`.
Result<void> write_next_intent(const std::function<void(runtime_state::RuntimeIntentV2&)>& change) {
    return runtime_state_store::update_runtime_state(
        [&](runtime_state_store::LockedRuntimeState& locked) -> Result<void> {
            runtime_state::RuntimeIntentV2 intent = locked.files().intent;
            auto revision = runtime_state_store::next_intent_revision(intent.revision);
            if (!revision) return revision.failure();
            intent.revision = *revision;
            change(intent);
            intent.updated_at = timestamp::utc_now_text();
            return runtime_state_store::write_runtime_intent(locked.paths().intent, intent);
        });
}

// Raises the intent's revision and sets what the command asks for.
Result<void> stage_intent(const std::optional<Start>& start, const std::optional<std::string>& node_id) {
    auto settings = settings::load_app_settings();
    if (!settings) return settings.failure();
    return write_next_intent([&](runtime_state::RuntimeIntentV2& intent) {
        intent.desired_running = start.has_value();
        if (start) {
            intent.proxy_type = start->type;
            intent.proxy_mode = start->mode;
            intent.active_node_id = node_id;
            intent.program_policy_target = start->type == ProxyType::Tun ? frozen_program_rules : std::nullopt;
        }
        intent.kill_switch_enabled = false;
        intent.settings_revision = settings->revision;
    });
}

Result<void> raise_intent() {
    return write_next_intent([](runtime_state::RuntimeIntentV2&) {});
}

template <class E>
std::optional<E> enum_from(const std::string& name);

// The page's commit of one setting, as the settings screen sends it.
Result<void> commit_mode(std::istringstream& words) {
    std::string mode;
    words >> mode;
    auto proxy_mode = enum_from<ProxyMode>(mode);
    if (!proxy_mode) return fail("usage: commit-mode <global|rule>");
    auto settings = settings::load_app_settings();
    if (!settings) return settings.failure();
    auto state = runtime_state_store::load_runtime_state();
    if (!state) return state.failure();
    settings::SettingsPatch patch;
    patch.proxy_type = state->proxy_type;
    patch.proxy_mode = *proxy_mode;
    static auto* shared = new runtime_state::SharedState;
    auto committed = commands::settings_commands::commit_settings_and_apply(settings->revision, patch, *shared);
    if (!committed) return committed.failure();
    return {};
}

template <class E>
std::optional<E> enum_from(const std::string& name) {
    for (std::size_t i = 0; i < json::EnumInfo<E>::names.size(); ++i) {
        if (json::EnumInfo<E>::names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

Result<void> connect(std::istringstream& words) {
    std::string type, mode, link, id;
    words >> type >> mode >> link >> id;
    auto proxy_type = enum_from<ProxyType>(type);
    auto proxy_mode = enum_from<ProxyMode>(mode);
    if (!proxy_type || !proxy_mode || link.empty())
        return fail("usage: connect <tun|proxy> <global|rule> <share link> [<node id>]");
    ProxyNode node;
    node.id = id.empty() ? "standin-" + sha256_hex(link).substr(0, 12) : id;
    node.name = "stand-in node";
    node.url = link;
    node.valid = true;
    if (auto endpoint = vless::parse_node_endpoint(node); !endpoint) return endpoint.failure();
    if (auto sealed = sealed_store::persist_active_node_context(node); !sealed) return sealed.failure();
    if (auto staged = stage_intent(Start{*proxy_type, *proxy_mode}, node.id); !staged) return staged.failure();
    return runtime_host::ensure_runtime_host_running();
}

// The page asks for TUN before it saves program rules that are switched on.
Result<void> save_program_rules(const std::string& request_text) {
    auto request = commands::program_routing::SaveRequest::deserialize(request_text);
    if (!request) return request.failure();
    auto settings = settings::load_app_settings();
    if (!settings) return settings.failure();
    if (settings->settings.proxy_type != ProxyType::Tun) {
        settings::SettingsPatch patch;
        patch.proxy_type = ProxyType::Tun;
        if (auto saved = settings::save_settings_snapshot(settings->revision, patch); !saved) return saved.failure();
    }
    auto outcome = commands::program_routing::run_program_routing_save(*request);
    if (!outcome) return outcome.failure();
    if (outcome->frozen_target) frozen_program_rules = outcome->frozen_target;
    return {};
}

// The page's events go nowhere: no page listens.
class NoPage final : public startup_recovery_run::ApplicationEventSink {
public:
    Result<void> emit(std::string_view, std::string_view) override { return {}; }
};

// The runtime statuses the emitter's page was sent, each change once.
std::mutex page_mutex;
std::vector<std::string> page_statuses;

class StatusPage final : public startup_recovery_run::ApplicationEventSink {
public:
    Result<void> emit(std::string_view event, std::string_view payload) override {
        // Only the views: the other events carry no runtime status.
        if (event != runtime_state_emitter::kRuntimeStateUpdatedEvent) return {};
        auto view = nlohmann::json::parse(payload, nullptr, false);
        if (!view.is_object()) return fail("the page was sent no object");
        const std::string status = view.value("runtimeStatus", "");
        std::lock_guard lock(page_mutex);
        if (page_statuses.empty() || page_statuses.back() != status) page_statuses.push_back(status);
        return {};
    }
};

std::string page_status_list() {
    std::lock_guard lock(page_mutex);
    std::string list;
    for (const auto& status : page_statuses) list += (list.empty() ? "" : ",") + status;
    return list;
}

// The emitter of the GUI, with a window that never closes.
class EmitterHost final : public runtime_state_emitter::RuntimeStateEmitterHost {
public:
    bool main_window_exists() override { return true; }
    runtime_state::SharedState* shared_state() override { return &shared; }
    kernel_process::KernelProcessState* kernel_process_state() override { return &kernel; }
    startup_recovery_run::ApplicationEventSink& events() override { return page; }

    runtime_state::SharedState shared;
    kernel_process::KernelProcessState kernel;
    StatusPage page;
};

// The tray's Quit when the shell cannot take an exit: its fallback ends the process.
[[noreturn]] void quit_from_the_tray() {
    static auto* shell = new pyrrox::testing::FakeDesktopShell;
    static auto* states = new commands::ManagedStates;
    static auto* tasks = new WorkerPool(PoolPolicy{"pyrrox-standin-task", 1, 2, 0, std::chrono::milliseconds(1000)});
    static auto* blocking = new WorkerPool(PoolPolicy{"pyrrox-standin-block", 1, 2, 0, std::chrono::milliseconds(1000)});
    static auto* app_handle = new commands::AppHandle{*shell, *states, *tasks, *blocking};
    app::handle_tray_menu_item(*app_handle, "quit");
    // The fallback did not end the process.
    std::cout << "error: the tray's Quit returned" << std::endl;
    platform::exit_process(3);
}

std::optional<std::jthread> emitter;

// `passes_look`: the passes look for a host that ended, as the GUI's do;
// without, only the wait on the host's end notices it.
void start_watching(bool passes_look = true) {
    if (emitter) return;
    emitter.emplace([passes_look](std::stop_token stop) {
        EmitterHost host;
        runtime_state_emitter::HostLossWatch look;
        if (passes_look) look = runtime_state_emitter::watch_runtime_host_loss;
        runtime_state_emitter::run_runtime_state_emitter(host, system_clock(), real_sleeper(),
                                                         runtime_host::runtime_host_launch_ops(), stop, look);
    });
}

void stop_watching() {
    if (!emitter) return;
    emitter->request_stop();
    emitter->join();
    emitter.reset();
}

// The page's commit of a fetched node list of one node, as the active one.
Result<void> commit_nodes(std::istringstream& words) {
    std::string link, id, name;
    words >> link >> id;
    std::getline(words >> std::ws, name);
    if (link.empty() || id.empty()) return fail("usage: nodes <share link> <node id> [<name>]");
    ProxyNode node;
    node.id = id;
    node.name = name.empty() ? "stand-in node" : name;
    node.url = link;
    node.valid = true;
    NoPage page;
    static auto* shared = new runtime_state::SharedState;
    static auto* session = new session_store::SessionState;
    if (auto view = shared->lock(); view) (*view)->active_node_id = id;
    auto committed = commands::settings_commands::apply_nodes(page, *shared, *session, {node}, 0);
    if (!committed) return committed.failure();
    if (!committed->committed) return fail("the node list was not committed");
    return {};
}

Result<void> run_command(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "connect") return connect(words);
    if (command == "nodes") return commit_nodes(words);
    if (command == "disconnect") {
        if (auto staged = stage_intent(std::nullopt, std::nullopt); !staged) return staged.failure();
        return runtime_host::ensure_runtime_host_running();
    }
    if (command == "save-program-rules") {
        std::string request;
        std::getline(words >> std::ws, request);
        return save_program_rules(request);
    }
    if (command == "program-routing") {
        std::string wanted;
        std::uint64_t revision = 0;
        words >> wanted >> revision;
        if ((wanted != "on" && wanted != "off") || !words) {
            return fail("usage: program-routing <on|off> <intent revision> [<saved revision>]");
        }
        std::optional<std::uint64_t> required_saved;
        if (std::uint64_t saved = 0; words >> saved) required_saved = saved;
        return commands::program_routing::set_program_routing_mode_intent(wanted == "on", revision, required_saved);
    }
    if (command == "relaunch") return runtime_host::ensure_runtime_host_running();
    if (command == "raise-intent") return raise_intent();
    if (command == "commit-mode") return commit_mode(words);
    if (command == "runtime-state") {
        NoPage page;
        runtime_state::SharedState shared;
        kernel_process::KernelProcessState process;
        auto view = commands::runtime::get_runtime_state(page, shared, process);
        if (!view) return view.failure();
        return {};
    }
    return fail("unknown command: " + command);
}

// The shell's loop is running, so the restart is the shell's own; the main
// thread answers the worker's web view questions until the worker has ended.
std::string clear_cache() {
    // The worker marks itself inactive before its last publication through
    // the shell, on its own detached thread: each shell lives as long as the
    // process (kept, never destroyed), so that the answer and the end of the
    // input after it cannot take it away from under that publication.
    static auto* kept = new std::vector<pyrrox::testing::FakeDesktopShell*>;
    auto& shell = *kept->emplace_back(new pyrrox::testing::FakeDesktopShell);
    shell.run({});
    auto local = platform::known_folder_path(platform::KnownFolder::LocalAppData);
    if (!local) return "error: " + local.error();
    const platform::Path profile = *local / "cc.mirrowind.desktop";
    std::error_code ignored;
    std::filesystem::create_directories(profile, ignored);
    platform::WindowSpec spec;
    spec.label = "main";
    spec.data_folder = platform::WebViewDataFolder{profile, 0};
    if (auto made = shell.create_window(spec); !made) return "error: " + made.error();
    const cache_clear_operation::CacheClearApp app{shell, std::make_shared<session_store::SessionState>(),
                                                   std::make_shared<kernel_process::KernelProcessState>()};
    if (auto started =
            cache_clear_operation::start_cache_clear_worker(app, cache_clear::CacheClearSource::Settings, false);
        !started) {
        return "error: " + started.error();
    }
    for (;;) {
        shell.run_posted();
        auto progress = cache_clear_progress::current_cache_clear_progress();
        if (progress && !progress->worker_active) {
            return "ok " + std::to_string(shell.restarts()) + " " + progress->serialize();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void write_traffic_ring(const char* path) {
    json::Value entries = json::Value::array();
    for (const auto& entry : traffic_stats::process_traffic_observer().ring_entries()) entries.push_back(entry.details);
    std::ofstream(path, std::ios::trunc) << json::to_compact(entries);
}

}  // namespace

int main() {
    auto command_line = platform::process_command_line();
    if (!command_line) return 1;
    for (std::size_t i = 1; i < command_line->size(); ++i) {
        const std::string& argument = (*command_line)[i];
        if (argument == "--runtime-host") {
            const int code = app::run_process_entry(*command_line);
            if (const char* ring = std::getenv("PYRROX_STANDIN_TRAFFIC_RING"); ring != nullptr && *ring != '\0')
                write_traffic_ring(ring);
            platform::exit_process(code);
        }
        if (argument.starts_with("--network-recovery")) app::process_entry();
    }
    // As at process entry: the manual diagnostics mirror's one normalisation.
    manual_diagnostics::store::install_report_details_normalizer(&diagnostic_evidence::normalize_diagnostic_record);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "exit") break;
        if (line.empty()) continue;
        if (line == "watch-end") {
            start_watching(false);
            std::cout << "ok" << std::endl;
            continue;
        }
        if (line == "watch") {
            start_watching();
            std::cout << "ok" << std::endl;
            continue;
        }
        if (line == "verified-host") {
            // The host the last launch acknowledged, whose end this window waits on.
            auto host = runtime_host_presence::take_verified_runtime_host();
            std::cout << "ok " << (host ? std::to_string(host->pid) : std::string("none")) << std::endl;
            continue;
        }
        if (line == "page") {
            std::cout << "ok " << page_status_list() << std::endl;
            continue;
        }
        if (line == "tray-quit") {
            stop_watching();
            quit_from_the_tray();
        }
        if (line == "quit") {
            stop_watching();
            auto handed = host_loss::hand_back_runtime_at_quit();
            std::cout << (handed ? std::string("ok") : "error: " + handed.error()) << std::endl;
            break;
        }
        if (line == "cache-clear") {
            std::cout << clear_cache() << std::endl;
            continue;
        }
        if (line == "program-routing-state") {
            auto view = commands::program_routing::build_program_routing_state();
            std::cout << (view ? "ok " + view->serialize() : "error: " + view.error()) << std::endl;
            continue;
        }
        auto outcome = run_command(line);
        std::cout << (outcome ? std::string("ok") : "error: " + outcome.error()) << std::endl;
    }
    stop_watching();
    return 0;
}
