#include "services/diagnostics/one_click/progress.h"

#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/one_click/run_record.h"

namespace pyrrox::one_click {
namespace {

// The fixed messages of some step and status pairs; every other pair keeps the caller's.
std::optional<std::string> message_for(std::string_view step, std::string_view status,
                                       std::optional<std::string> message) {
    auto fixed = [](std::string_view text) { return std::optional<std::string>(std::string(text)); };
    if (step == "connect" && status == "running") return fixed(kMsgStartingTakeover);
    if (step == "wait-connected" && status == "done") return fixed(kMsgRuntimeTakenOver);
    if (step == "recovery" && status == "done") return fixed(kMsgTemporaryConnectionCleared);
    if (step == "throughput" && status == "running") return fixed(kMsgThroughputSampling);
    if (step == "throughput" && status == "done") return message ? message : fixed(kMsgThroughputSampled);
    if (step == "done" && status == "done") {
        // A normal end's message names the file and its timings: kept out of the event.
        if (message && message->find("报告") != std::string::npos) return fixed(kMsgReportWritten);
        return message;
    }
    return message;
}

void optional_text(json::Writer& w, const std::optional<std::string>& text) {
    if (text) w.string(*text);
    else w.null();
}

}  // namespace

std::string diagnostic_progress_payload(std::string_view step, std::string_view label, std::string_view status,
                                        std::uint32_t current, std::optional<std::string> message,
                                        const Clock& clock, bool skipped) {
    const ProgressStep* known = find_progress_step(step);
    std::string_view shown_label = known ? known->label : label;
    auto shown_message = message_for(step, status, std::move(message));
    auto message_key = shown_message ? progress_message_key(*shown_message) : std::nullopt;
    skipped = skipped || (shown_message && says_step_skipped(*shown_message));

    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("step");
    w.string(step);
    w.key("label");
    w.string(shown_label);
    w.key("status");
    w.string(status);
    w.key("current");
    w.unsigned_integer(current);
    w.key("total");
    w.unsigned_integer(kProgressTotal);
    w.key("message");
    optional_text(w, shown_message);
    w.key("at");
    w.string(timestamp::format_rfc3339_utc(clock.wall_now()));
    w.key("labelKey");
    optional_text(w, progress_label_key(step, shown_label));
    w.key("messageKey");
    optional_text(w, message_key ? std::optional<std::string>(message_key->key) : std::nullopt);
    w.key("messageArgs");
    if (message_key && message_key->detail) {
        w.begin_object();
        w.key("detail");
        w.string(*message_key->detail);
        w.end_object();
    } else {
        w.null();
    }
    if (skipped) {
        w.key("skipped");
        w.boolean(true);
    }
    w.end_object();
    return w.take();
}

void emit_diagnostic_progress(OneClickHost& host, std::string_view step, std::string_view label,
                              std::string_view status, std::uint32_t current, std::optional<std::string> message,
                              bool skipped) {
    auto payload = diagnostic_progress_payload(step, label, status, current, std::move(message), host.clock(), skipped);
    // Kept for a page that starts afresh during the run.
    note_run_progress(step, payload);
    (void)host.emit(kProgressEvent, payload);
}

}  // namespace pyrrox::one_click
