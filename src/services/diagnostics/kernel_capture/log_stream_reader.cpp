#include "services/diagnostics/kernel_capture/log_stream_reader.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "services/diagnostics/kernel_capture/log_chunk_handler.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace {

using diagnostic_live_capture::CaptureOwnership;
using kernel_live_capture::LiveCapture;

constexpr std::chrono::milliseconds kSlice{100};

// How a wait came out: go on with its result, or end (with or without the end step).
enum class Checked { go, stop, cancelled };

class Reader {
public:
    Reader(const CurrentCoreIdentity& identity, LiveCapture& capture, LogReaderControl& control,
           const LiveCaptureChecks& checks, const Clock& clock)
        : identity_(identity), capture_(capture), control_(control), checks_(checks), clock_(clock) {}

    void run() {
        auto client = make_log_stream_client();
        if (!client) return end("log_connect_failed");
        if (auto checked = check(); checked != Checked::go) return finish(checked);
        http::Request request;
        request.url = "http://127.0.0.1:" + std::to_string(identity_.control_api_port) + "/logs?level=debug";
        if (identity_.authorization) request.headers = {{"Authorization", *identity_.authorization}};
        auto pending = (*client)->start(request);
        if (!pending) return end("log_connect_failed");
        auto head = pending->wait_head(http::Clock::now() + kSlice);
        while (head && !*head) {
            if (auto checked = check(); checked != Checked::go) return finish(checked);
            head = pending->wait_head(http::Clock::now() + kSlice);
        }
        if (auto checked = check(); checked != Checked::go) return finish(checked);
        if (!head) return end("log_connect_failed");
        http::Response& response = **head;
        if (response.status() != 200) return end("log_status_rejected");
        {
            std::lock_guard lock(capture_.capture_lock);
            capture_.state.transport_attached = !capture_.state.stopped;
        }
        cursor_.restart(clock_.steady_now());
        read_body(response);
    }

private:
    void read_body(http::Response& response) {
        while (true) {
            if (auto checked = check(); checked != Checked::go) return finish(checked);
            auto chunk = response.next_chunk(http::Clock::now() + kSlice);
            while (chunk && chunk->kind == http::Chunk::Kind::Deadline) {
                if (auto checked = check(); checked != Checked::go) return finish(checked);
                chunk = response.next_chunk(http::Clock::now() + kSlice);
            }
            if (auto checked = check(); checked != Checked::go) return finish(checked);
            if (!chunk || chunk->kind == http::Chunk::Kind::End) return end("log_disconnected");
            if (!handle_log_chunk(capture_, cursor_, chunk->data, clock_)) return end("log_body_limited");
        }
    }

    // The stop checks, in their order; a cancel is looked at first.
    Checked check() const {
        if (control_.cancel.load()) return Checked::cancelled;
        if (capture_.stop_requested.load()) return Checked::stop;
        if (checks_.owner(capture_.report_id, capture_.live_capture_id) != CaptureOwnership::owned) {
            return Checked::stop;
        }
        if (!checks_.identity_current(identity_)) return Checked::stop;
        return control_.cancel.load() ? Checked::cancelled : Checked::go;
    }

    void finish(Checked checked) {
        if (checked == Checked::stop) end({});
    }

    // The end step. The reader counts as ended from here on: what the capture
    // shows of its end and what the worker reads of it agree.
    void end(std::string_view reason) {
        std::lock_guard lock(capture_.capture_lock);
        capture_.state.transport_attached = false;
        if (!reason.empty()) kernel_live_capture::note_capture_limitation(capture_.state, reason);
        control_.status_rejected = reason == "log_status_rejected";
        control_.ended = true;
    }

    const CurrentCoreIdentity& identity_;
    LiveCapture& capture_;
    LogReaderControl& control_;
    const LiveCaptureChecks& checks_;
    const Clock& clock_;
    LogStreamCursor cursor_;
};

}  // namespace

LiveCaptureChecks standard_live_capture_checks() {
    return {
        .owner = [](std::string_view report_id, std::string_view capture_id) {
            return diagnostic_live_capture::is_kernel_capture_owned_by_manual_session(report_id, capture_id);
        },
        .identity_current = [](const CurrentCoreIdentity& identity) { return is_core_identity_current(identity); },
    };
}

Result<std::shared_ptr<http::Client>> make_log_stream_client() {
    http::ClientOptions options;
    options.connect_timeout = kControlApiConnectTimeout;
    options.follow_redirects = false;
    options.http_version = http::HttpVersion::Http1_1;
    return http::Client::create(options);
}

void stream_kernel_routing_log(const CurrentCoreIdentity& identity, LiveCapture& capture, LogReaderControl& control,
                               const LiveCaptureChecks& checks, const Clock& clock) {
    Reader(identity, capture, control, checks, clock).run();
    control.ended = true;
}

}  // namespace pyrrox::diagnostic_kernel_capture
