/*
 * Builds one view of program routing from the saved snapshot, the application settings, the
 * runtime state and the hot publication status, and writes it as compact JSON for the page.
 * Reading and deriving are kept apart: build_program_routing_state does the reads,
 * derive_program_routing_state works out the flags from what it is handed, and the one further
 * read it may need comes in as a callback. The derivation takes one of three paths, for a status
 * that failed, is absent or is present. The command runs all of it as a blocking job behind the
 * start-up check.
 */
#include "commands/program_routing/program_routing_state.h"

#include "commands/program_routing/program_routing_job.h"
#include "foundation/json/enumeration.h"
#include "foundation/json/writer.h"
#include "runtime_state/runtime_view.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/program_routing/rules/journal.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_store.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::commands::program_routing {

namespace store = pyrrox::program_routing;
namespace code = program_rules_code;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    // The length test must come first: the sizes are unsigned, so for a text shorter than the tail
    // the subtraction would wrap and substr would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The phase words in which the hot worker has nothing under way.
bool hot_phase_at_rest(std::string_view phase) {
    // Any other word, an unknown or empty one included, counts as work under way and shows as
    // `applying`.
    return phase == "applied" || phase == "limited" || phase == "readyOff";
}

// An absent text becomes null, so its key stays in the object; an empty text that is present is
// still written as a string.
void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
    if (text) w.string(*text);
    else w.null();
}

void write_optional_number(json::Writer& w, const std::optional<std::uint64_t>& number) {
    if (number) w.unsigned_integer(*number);
    else w.null();
}

template <class R>
void write_optional_record(json::Writer& w, const std::optional<R>& record) {
    if (record) json::write_record(w, *record);
    else w.null();
}

void write_rule_rebuild(json::Writer& w, const RuleRebuildProgress& rebuild) {
    w.begin_object();
    w.key("phase");
    w.string(rebuild.phase);
    w.key("targetRevision");
    w.unsigned_integer(rebuild.target_revision);
    w.key("matched");
    w.unsigned_integer(rebuild.matched);
    w.key("remaining");
    w.unsigned_integer(rebuild.remaining);
    w.key("closed");
    w.unsigned_integer(rebuild.closed);
    w.key("skipped");
    w.unsigned_integer(rebuild.skipped);
    w.key("error");
    write_optional_text(w, rebuild.error);
    w.end_object();
}

void write_hot_status(json::Writer& w, const HotPublicationStatus& hot) {
    w.begin_object();
    w.key("available");
    w.boolean(hot.available);
    w.key("phase");
    w.string(hot.phase);
    w.key("instance");
    w.string(hot.instance);
    w.key("stateRevision");
    w.unsigned_integer(hot.state_revision);
    w.key("controlRevision");
    w.unsigned_integer(hot.control_revision);
    w.key("desiredEnabled");
    w.boolean(hot.desired_enabled);
    w.key("confirmedEnabled");
    // Three answers are possible here: true, false, or null while nothing is confirmed, which a
    // reader must not take for false.
    if (hot.confirmed_enabled) w.boolean(*hot.confirmed_enabled);
    else w.null();
    w.key("modeRevision");
    w.unsigned_integer(hot.mode_revision);
    w.key("confirmedModeRevision");
    w.unsigned_integer(hot.confirmed_mode_revision);
    w.key("contentReady");
    w.boolean(hot.content_ready);
    w.key("contentHash");
    write_optional_text(w, hot.content_hash);
    w.key("stage");
    write_optional_number(w, hot.stage);
    w.key("partial");
    w.boolean(hot.partial);
    w.key("queuedRevision");
    write_optional_number(w, hot.queued_revision);
    w.key("error");
    write_optional_text(w, hot.error);
    w.key("modeError");
    write_optional_text(w, hot.mode_error);
    w.key("contentError");
    write_optional_text(w, hot.content_error);
    w.key("lastWholeSavedRevision");
    write_optional_number(w, hot.last_whole_saved_revision);
    w.key("cleanupPending");
    w.boolean(hot.cleanup_pending);
    w.key("cleanupState");
    w.string(hot.cleanup_state);
    w.key("accepted");
    json::write_record(w, hot.accepted);
    w.key("receipt");
    write_optional_record(w, hot.receipt);
    // The one key that can be missing from the object; the optional values above keep their key
    // and are written as null.
    if (hot.rule_rebuild) {
        w.key("ruleRebuild");
        write_rule_rebuild(w, *hot.rule_rebuild);
    }
    w.end_object();
}

// Without a status (none for this intent, or unreadable): only what the
// runtime state says.
void derive_without_status(ProgramRoutingStateView& view, const runtime_state::PersistedRuntimeState& state) {
    // Without a status nothing shows what a running "tun" session does with the rules, so
    // observation is limited just for that case. The flags not set here keep their defaults:
    // `live`, `pending` and `applying` stay false.
    view.observation_limited = state.desired_running && state.session_active && state.proxy_type == ProxyType::Tun;
    view.failed = state.runtime_status == RuntimeStatus::Error;
}

void derive_from_status(ProgramRoutingStateView& view, const runtime_state::PersistedRuntimeState& state,
                        const HotPublicationStatus& hot) {
    // A save waits until the accepted target comes from the revision now saved. With revision 7
    // saved and a target accepted from 6, this is true even when the content is ready; once 7 is
    // accepted, only unready content keeps it true.
    view.pending = !hot.content_ready || hot.accepted.source_saved_revision != view.snapshot.revision;
    if (hot.available) {
        view.applying = !hot_phase_at_rest(hot.phase);
        // Independent of `pending`: an older accepted revision can be live while a newer save
        // waits, and then both flags are true.
        view.live = hot.receipt.has_value() && hot.content_ready && !hot.error;
        view.observation_limited = hot.error.has_value();
    } else {
        // `applying` and `live` keep their false defaults here, whatever phase or receipt the
        // status carries.
        view.observation_limited = true;
    }
    view.accepted_target = hot.accepted;
    view.receipt = hot.receipt;
    view.hot_reload_supported = hot.available;
    // A soft error, such as one ending in "_limited", limits observation without counting as a
    // failure; any other error sets this flag. Only `error` is weighed: `mode_error` and
    // `content_error` reach the page inside `hot` but do not change it.
    view.failed = state.runtime_status == RuntimeStatus::Error || (hot.error && !is_soft_program_rules_error(*hot.error));
}

}  // namespace

bool is_soft_program_rules_error(std::string_view error) {
    if (error.size() >= 8 && (ends_with(error, "_limited") || ends_with(error, "_pending"))) return true;
    // These two reasons are compared whole, on top of the two endings accepted above.
    return error == code::context_changed.reason() || error == code::mode_unknown.reason();
}

// Keys are written by hand in a fixed order, so a new field of the view reaches the page only once
// it is added here as well.
std::string ProgramRoutingStateView::serialize() const {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("supported");
    w.boolean(supported);
    w.key("snapshot");
    json::write_record(w, snapshot);
    w.key("configuredProxyType");
    w.string(json::enum_name(configured_proxy_type));
    w.key("actualProxyType");
    if (actual_proxy_type) w.string(json::enum_name(*actual_proxy_type));
    else w.null();
    w.key("desiredRunning");
    w.boolean(desired_running);
    w.key("sessionActive");
    w.boolean(session_active);
    w.key("runtimeUiPhase");
    w.string(json::enum_name(runtime_ui_phase));
    w.key("intentRevision");
    w.unsigned_integer(intent_revision);
    w.key("appliedIntentRevision");
    w.unsigned_integer(applied_intent_revision);
    w.key("acceptedTarget");
    write_optional_record(w, accepted_target);
    w.key("receipt");
    write_optional_record(w, receipt);
    w.key("live");
    w.boolean(live);
    w.key("observationLimited");
    w.boolean(observation_limited);
    w.key("pending");
    w.boolean(pending);
    w.key("applying");
    w.boolean(applying);
    w.key("failed");
    w.boolean(failed);
    w.key("hotReloadSupported");
    w.boolean(hot_reload_supported);
    w.key("preloadMissing");
    w.boolean(preload_missing);
    w.key("hot");
    if (hot) write_hot_status(w, *hot);
    else w.null();
    w.key("syncError");
    write_optional_text(w, sync_error);
    w.end_object();
    return w.take();
}

Result<ProgramRoutingStateView> derive_program_routing_state(SavedSnapshot snapshot, ProxyType configured_proxy_type,
                                                             const runtime_state::PersistedRuntimeState& state,
                                                             Result<std::optional<HotPublicationStatus>> status,
                                                             const std::function<Result<bool>()>& journal_exists) {
    ProgramRoutingStateView view;
    view.snapshot = std::move(snapshot);
    view.configured_proxy_type = configured_proxy_type;
    view.desired_running = state.desired_running;
    view.session_active = state.session_active;
    view.intent_revision = state.intent_revision;
    view.applied_intent_revision = state.applied_intent_revision;
    // Left empty without an active session, so the page gets null. In a session that recorded no
    // actual type, the type in the runtime state stands in, not the configured one from the
    // settings.
    if (state.session_active) view.actual_proxy_type = state.actual_proxy_type.value_or(state.proxy_type);
    view.runtime_ui_phase = runtime_state::runtime_ui_phase_for(state.runtime_status, state.session_active,
                                                                state.network_change_reason.has_value());
    if (!status) {
        // The status could not be read, so no journal is looked for either.
        derive_without_status(view, state);
        // Set after the derivation, which would leave it false for a session that is not "tun": a
        // status that failed to read limits observation in every case.
        view.observation_limited = true;
        view.sync_error = status.error();
    } else if (!*status) {
        derive_without_status(view, state);
        // Tests the actual type set above, which can differ from the `proxy_type` that
        // derive_without_status looks at.
        if (view.session_active && view.actual_proxy_type == ProxyType::Tun) {
            auto exists = journal_exists();
            if (!exists) return exists.failure();
            // Reached only when the lookup succeeded, so true means there is no journal, never
            // that it could not be read.
            view.preload_missing = !*exists;
        }
    } else {
        // Moved into the view first, then derived from there; `status` holds only a moved-from
        // value afterwards and must not be read again.
        view.hot = std::move(**status);
        derive_from_status(view, state, *view.hot);
    }
    return view;
}

Result<ProgramRoutingStateView> build_program_routing_state(Clock& clock, Sleeper& sleeper) {
    auto snapshot = read_saved_snapshot();
    if (!snapshot) return snapshot.failure();
    auto settings = pyrrox::settings::load_app_settings();
    if (!settings) return settings.failure();
    auto state = runtime_state_store::load_runtime_state(clock, sleeper);
    if (!state) return state.failure();
    // Built from the state just loaded, so the status and the view rest on the same intent. Its
    // result is passed on unchecked, unlike the three before it, because the derivation turns a
    // failure into part of the view.
    auto status = store::build_program_rules_status(*state, clock, sleeper);
    return derive_program_routing_state(std::move(snapshot).value(), settings->settings.proxy_type, *state,
                                        std::move(status), [&]() -> Result<bool> {
                                            // Captures the clock and the sleeper by reference,
                                            // which holds because the derivation calls this before
                                            // it returns and does not keep it. Only the presence
                                            // of a journal is passed on, not its content.
                                            auto journal = store::load_program_rules_for_launch(clock, sleeper);
                                            if (!journal) return journal.failure();
                                            return journal->has_value();
                                        });
}

Result<ProgramRoutingStateView> read_program_routing_state(Clock& clock, Sleeper& sleeper) {
    // Checked before any file is read, so a start-up that is not ready answers with its own
    // failure.
    if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
    return build_program_routing_state(clock, sleeper);
}

Result<std::string> answer_program_routing_view(AppHandle& app,
                                                std::function<Result<ProgramRoutingStateView>()> body) {
    // `body` is moved into the job, so the job owns it and does not depend on this function's
    // parameter. Serializing happens inside the job too, and only for a view that was obtained.
    return run_blocking_program_routing_job(app, [body = std::move(body)]() -> Result<std::string> {
        auto view = body();
        if (!view) return view.failure();
        return view->serialize();
    });
}

Result<std::string> get_program_routing_state(AppHandle& app) {
    return answer_program_routing_view(app, [] { return read_program_routing_state(); });
}

}  // namespace pyrrox::commands::program_routing
