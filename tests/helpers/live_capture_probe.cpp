// For a reviewer and the tests: the live capture of this machine
// (PYRROX_SIM_ROOT's) with a manual session of its own, and the readings its
// rows are made of. One command on the command line:
//
//   run <seconds>          starts a "manual-diagnostics" capture, records a
//                          report and capture id on it, runs the worker
//                          thread for that long (or until a line "stop" on
//                          standard input) behind a recording double that
//                          prints each published summary as
//                          "<UTC time> <compact JSON>", stops it as the
//                          session's stopper does, finishes the capture and
//                          prints "final <compact JSON>"
//   outlet <text>          classify_outbound_outlet
//   network <text>         classify_network_name
//   error-class <text>     classify_error_class
//   duration <text>        the active duration in ms, or "none"
//   inbound <text>         classify_inbound_kind
//   tag <text>             the outbound tag and its class, or "none"
//   path <path>            whether the process path is accepted, and the row's
//                          program fields ("accepted exe=<name>" or "refused")
//
// Exit status 0, or 1 with "error: <text>" on standard error.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/json/writer.h"
#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "foundation/uuid_v4.h"
#include "services/diagnostics/kernel_capture/capture_start_finish.h"
#include "services/diagnostics/kernel_capture/live_capture_thread.h"
#include "services/diagnostics/kernel_capture/log_text_classifiers.h"
#include "services/diagnostics/live_capture/evidence_summary.h"
#include "services/diagnostics/live_capture/observation_store.h"
#include "services/diagnostics/live_capture/row_classifiers.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"

using namespace pyrrox;
namespace kc = pyrrox::diagnostic_kernel_capture;
namespace lc = pyrrox::kernel_live_capture;
namespace lv = pyrrox::diagnostic_live_capture;
namespace md = pyrrox::manual_diagnostics;

namespace {

// A manual session that records nothing but the live summaries, printed as they come.
class PrintingSession final : public md::ManualDiagnosticsSession {
public:
    bool is_active() override { return true; }
    Result<bool> current_session() override { return true; }
    void emit_event(std::string_view, const std::string&, const json::Value&, bool) override {}
    std::optional<md::ManualDiagnosticBinding> current_binding() override { return std::nullopt; }
    md::ManualDiagnosticsState refresh_state() override { return {}; }
    Result<bool> record_bound_event(const md::ManualDiagnosticBinding&, std::string_view, const std::string&,
                                    const json::Value&) override {
        return false;
    }
    Result<bool> record_routing_live_event(const std::string&, const std::string&, std::string_view,
                                           const std::string&, const json::Value& details) override {
        std::lock_guard lock(mutex_);
        std::cout << timestamp::utc_now_text() << " " << json::to_compact(details) << std::endl;
        return true;
    }
    json::Value collect_validation_evidence() override { return json::Value::object(); }
    void record_runtime_state(std::string_view, const runtime_state::RuntimeView&) override {}
    Result<bool> record_passive_validation_connections(const md::ManualDiagnosticBinding&,
                                                       const std::optional<json::Value>&, const json::Value&,
                                                       const json::Value&, const json::Value&) override {
        return false;
    }

private:
    std::mutex mutex_;
};

Result<std::string> random_text() {
    auto uuid = uuid::random_v4();
    if (!uuid) return uuid.failure();
    return uuid::to_simple_text(*uuid);
}

// Records the report and capture ids on this process's running capture.
Result<void> bind_capture(const std::string& report_id, const std::string& capture_id) {
    return lc::update_kernel_diagnostic_state(
        "failed to lock sing-box diagnostic log state",
        [&](std::optional<lc::KernelDiagnosticLogState> read,
            std::optional<lc::KernelDiagnosticLogState>&) -> Result<lc::StateUpdate> {
            if (!read || !read->running()) return fail("no running capture");
            read->manual_report_id = report_id;
            read->live_capture_id = capture_id;
            return lc::StateUpdate{std::move(read), false};
        });
}

int run(double seconds) {
    auto started = kc::start_kernel_diagnostic_capture("manual-diagnostics");
    if (!started) {
        std::cerr << "error: " << started.error() << "\n";
        return 1;
    }
    auto report_id = random_text();
    auto capture_id = random_text();
    auto key_bytes = uuid::system_random_source()(32);
    if (!report_id || !capture_id || !key_bytes) {
        std::cerr << "error: no random source\n";
        return 1;
    }
    if (auto bound = bind_capture(*report_id, *capture_id); !bound) {
        std::cerr << "error: " << bound.error() << "\n";
        return 1;
    }
    lc::CaptureKey key{};
    const std::string digest = sha256_digest(*key_bytes);
    std::copy(digest.begin(), digest.end(), key.begin());
    auto capture = lc::make_live_capture(*report_id, *capture_id, key, timestamp::utc_now_text());

    md::ScopedManualDiagnosticsSession session(std::make_shared<PrintingSession>());
    if (auto thread = kc::start_live_capture_thread(capture); !thread) {
        std::cerr << "error: " << thread.error() << "\n";
        return 1;
    }
    // The run ends after `seconds`, or earlier at a line "stop" on standard input.
    std::thread([capture] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "stop") {
                capture->stop_requested = true;
                capture->completion.notify_all();
                return;
            }
        }
    }).detach();
    {
        std::unique_lock lock(capture->completion_lock);
        capture->completion.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return capture->stop_requested.load(); });
    }
    capture->stop_requested = true;
    capture->completion.notify_all();
    {
        std::unique_lock lock(capture->completion_lock);
        capture->completion.wait(lock, [&] { return capture->finished; });
    }
    capture->worker_handle->join();
    (void)kc::finish_kernel_diagnostic_capture("manual-diagnostics");
    std::cout << "final " << json::to_compact(lv::snapshot_kernel_live_evidence(*capture)) << std::endl;
    return 0;
}

std::string path_answer(const std::string& path) {
    auto row = lv::new_observation_row("official-logs", 1, "probe", "");
    lc::CaptureKey key{};
    lc::LiveCaptureState state;
    state.capture_key = key;
    if (!lv::record_observed_process_path(state.capture_key_bytes(), row, path)) return "refused";
    return "accepted exe=" + row.exe_name.value_or("") + " path=" + row.process_path_hash.value_or("") +
           " folder=" + row.parent_directory_hash.value_or("");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "error: usage: live_capture_probe <verb> <argument>\n";
        return 1;
    }
    const std::string verb = argv[1];
    const std::string text = argv[2];
    if (verb == "run") return run(std::atof(text.c_str()));
    if (verb == "outlet") {
        std::cout << kc::classify_outbound_outlet(text) << "\n";
    } else if (verb == "network") {
        std::cout << kc::classify_network_name(text) << "\n";
    } else if (verb == "error-class") {
        std::cout << kc::classify_error_class(text) << "\n";
    } else if (verb == "duration") {
        auto ms = kc::parse_active_duration_ms(text);
        std::cout << (ms ? std::to_string(*ms) : "none") << "\n";
    } else if (verb == "inbound") {
        std::cout << lv::classify_inbound_kind(text) << "\n";
    } else if (verb == "tag") {
        auto tag = lv::recognize_outlet_tag(text);
        std::cout << (tag ? *tag + " " + lv::outlet_tag_class(*tag).value_or("none") : "none") << "\n";
    } else if (verb == "path") {
        std::cout << path_answer(text) << "\n";
    } else {
        std::cerr << "error: unknown verb: " << verb << "\n";
        return 1;
    }
    return 0;
}
