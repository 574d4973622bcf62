/*
 * Sends reads, mode changes and connection deletes to the kernel's local control API and decides
 * whether the process behind that port is still the expected one. The full owner check goes
 * through runtime state, process identity and port owner, then looks at all three again; a pass
 * may keep an answer the owner tables confirmed, and later checks then take a shorter way. A read
 * runs its guard before the request and again after the parse. The mode change and the deletes run
 * none, so their caller must have checked first.
 */
#include "services/program_routing/hot/control_api.h"

#include <string>
#include <utility>

#include "foundation/app_paths.h"
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "runtime_state/runtime_view.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/program_routing/kernel_config/kernel_config.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/api_identity.h"
#include "services/program_routing/rules/connections.h"
#include "services/program_routing/hot/hot_observations.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/data_dir.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::ApiOwnerVerdict;
using routing_observer::ApiIdentityProof;

// Redirects are no success: 204 passes, 301 does not.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Whether the runtime still wants and runs the TUN connection the journal was made for.
Result<bool> runtime_still_current(const Journal& journal, const ControlApiOps& ops) {
    auto state = ops.load_runtime_state();
    if (!state) return state.failure();
    // Both revisions must equal the journal's: with journal 8, intent 8 and applied 7 the wanted
    // connection is not the applied one yet, and the answer is false.
    return state->desired_running && state->proxy_type == runtime_state::ProxyType::Tun && state->session_active &&
           state->intent_revision == journal.context_revision &&
           state->applied_intent_revision == journal.context_revision;
}

// The request to the journal's control API, with the configuration's secret.
// The failure says why nothing may be sent and never holds the secret.
Result<http::Request> control_api_request(const Journal& journal, std::string method, std::string_view path,
                                          const ControlApiOps& ops) {
    // Tested before the secret is read, so a journal naming another port never gets a request
    // carrying it.
    if (journal.api_port != ops.controller_port) return fail("control API port is not the configured one");
    auto authorization = ops.read_authorization();
    // The reader's own error is replaced by a fixed text, so nothing from the configuration can
    // travel in it.
    if (!authorization) return fail("control API secret unavailable");
    http::Request request;
    request.method = std::move(method);
    request.url = "http://127.0.0.1:" + std::to_string(journal.api_port) + "/" + std::string(path);
    request.headers = {{"Authorization", std::move(authorization).value()}};
    return request;
}

// The guard in full. `tables_confirmed` tells whether the owner tables, not
// an identity proof, named the kernel as the port's owner.
Result<void> check_kernel_api_owner(const Journal& journal, const ControlApiOps& ops, bool& tables_confirmed) {
    const auto limited = [] { return fail_code(code::owner_observation_limited); };
    auto current = runtime_still_current(journal, ops);
    if (!current) return current.failure();
    // The journal lies in the user's roaming folder: its port counts only as
    // the one the configuration is built with.
    if (!*current || !journal.core || journal.api_port != ops.controller_port) return limited();
    const auto& core = *journal.core;
    // The receipt's process is checked before its pid is used, since a pid alone may by now belong
    // to another process.
    auto same_process = ops.verify_process_identity(core);
    if (!same_process) return same_process.failure();
    if (!*same_process) return limited();

    switch (ops.observe_api_port_owner(core.core_pid, journal.api_port)) {
        case ApiOwnerVerdict::confirmed: tables_confirmed = true; break;
        case ApiOwnerVerdict::conflict:
            record_hot_observation(journal, "api-identity", "foreign-owner", false, std::nullopt);
            return limited();
        // The tables could not settle the owner. An identity proof collected with the kernel
        // configuration's path may do so instead, and `tables_confirmed` stays false so that this
        // answer is not kept.
        case ApiOwnerVerdict::limited: {
            auto folder = ops.state_folder();
            if (!folder) {
                // Built by hand with phase and code alone; no journal fields go into it.
                program_routing::RoutingObservation o;
                o.phase = "api-identity";
                o.code = "instance-config-limited";
                program_routing::record_routing_observation(std::move(o));
                return fail_code(code::api_instance_config_limited);
            }
            auto proof = ops.collect_api_identity_evidence(journal, *folder / app_paths::kKernelConfigFileName);
            if (!proof) return proof.failure();
            // Only a proof of this instance taken a moment ago stands in for the
            // owner tables; an older one sends the next pass to prove it anew.
            const bool fresh = ops.is_api_identity_evidence_fresh(journal, kIdentityProofMaxAgeSeconds);
            if (!fresh || *proof != ApiIdentityProof::proven) {
                record_hot_observation(journal, "api-identity", "instance-proof-limited", false, std::nullopt);
                return limited();
            }
            break;
        }
    }

    // The checks above take time, in which the kernel may end or the connection change, so
    // process, port and runtime are looked at once more.
    auto still_same = ops.verify_process_identity(core);
    if (!still_same) return still_same.failure();
    if (!*still_same) return limited();
    // Only a conflict refuses here. `limited` has to pass, or an answer that rests on an identity
    // proof could hardly ever succeed.
    if (ops.observe_api_port_owner(core.core_pid, journal.api_port) == ApiOwnerVerdict::conflict) return limited();
    auto still_current = runtime_still_current(journal, ops);
    if (!still_current) return still_current.failure();
    if (!*still_current) return limited();
    return {};
}

// A later guard of the pass over its kept answer: the runtime still current,
// the receipt's process still the same one and the listener list naming no
// other owner of the port. True when the answer stands; false when the list
// names no owner at all, so that the guard looks again in full.
Result<bool> recheck_kept_owner(const Journal& journal, const ControlApiOps& ops) {
    // The receipt is dereferenced below without a test: this runs only after `holds` matched, and
    // a journal without a receipt never matches.
    const auto limited = [] { return fail_code(code::owner_observation_limited); };
    auto current = runtime_still_current(journal, ops);
    if (!current) return current.failure();
    if (!*current || journal.api_port != ops.controller_port) return limited();
    auto same_process = ops.verify_process_identity(*journal.core);
    if (!same_process) return same_process.failure();
    if (!*same_process) return limited();
    switch (ops.observe_listed_port_owner(journal.core->core_pid, journal.api_port)) {
        case ApiOwnerVerdict::confirmed: return true;
        case ApiOwnerVerdict::conflict:
            record_hot_observation(journal, "api-identity", "foreign-owner", false, std::nullopt);
            return limited();
        case ApiOwnerVerdict::limited: return false;
    }
    return false;
}

}  // namespace

// Leaves `pass_owner_proof` empty, so each check is a full one until the caller of this function
// puts a proof in.
ControlApiOps system_control_api_ops() {
    ControlApiOps ops;
    ops.load_runtime_state = [] { return runtime_state_store::load_runtime_state(); };
    ops.verify_process_identity = [](const runtime_state::ProgramPolicyReceipt& receipt) {
        return kernel_process::verify_process_identity(receipt);
    };
    ops.observe_api_port_owner = [](std::uint32_t pid, std::uint16_t port) {
        return program_routing::observe_api_port_owner(pid, port);
    };
    ops.observe_listed_port_owner = [](std::uint32_t pid, std::uint16_t port) {
        return program_routing::observe_listed_api_port_owner(pid, port);
    };
    ops.state_folder = [] { return startup_recovery::sing_box_data_dir(); };
    ops.collect_api_identity_evidence = [](const Journal& journal, const platform::Path& config) {
        return routing_observer::collect_api_identity_evidence(journal, config);
    };
    ops.is_api_identity_evidence_fresh = [](const Journal& journal, std::uint64_t max_age_seconds) {
        return program_routing::is_api_identity_evidence_fresh(journal, max_age_seconds);
    };
    ops.read_authorization = [] { return kernel_config::read_saved_control_api_authorization(); };
    ops.controller_port = runtime_state::kKernelApiPort;
    return ops;
}

// A journal without a receipt has no subject, so keeping it stores nothing and it can never match
// a kept answer.
std::optional<PassOwnerProof::Subject> PassOwnerProof::subject_of(const Journal& journal) {
    if (!journal.core) return std::nullopt;
    return Subject{journal.instance, journal.context_revision, journal.api_port, *journal.core};
}

// The first test is needed because two empty optionals compare equal: with nothing kept, a journal
// without a receipt would otherwise count as proven.
bool PassOwnerProof::holds(const Journal& journal) const { return kept_ && kept_ == subject_of(journal); }

void PassOwnerProof::keep(const Journal& journal) { kept_ = subject_of(journal); }

void PassOwnerProof::forget() { kept_.reset(); }

Result<void> verify_kernel_api_owner(const Journal& journal, const ControlApiOps& ops) {
    PassOwnerProof* proof = ops.pass_owner_proof.get();
    if (proof && proof->holds(journal)) {
        auto again = recheck_kept_owner(journal, ops);
        if (again && *again) return {};
        // Reached both when the recheck failed and when the list named no owner. The failure is
        // returned, and the other case goes on to the full check.
        proof->forget();
        if (!again) return again.failure();
    }
    bool tables_confirmed = false;
    auto verdict = check_kernel_api_owner(journal, ops, tables_confirmed);
    if (proof) {
        // A success that rests on an identity proof, like any failure, also clears what an earlier
        // check kept.
        if (verdict && tables_confirmed) proof->keep(journal);
        else proof->forget();
    }
    return verdict;
}

Result<json::Value> read_kernel_api(http::Client& client, const Journal& journal, ApiReadPurpose purpose,
                                    const OwnerGuard& guard, const ControlApiOps& ops) {
    if (auto before = guard(journal); !before) {
        record_api_read_observation(journal, purpose, "api-guard", "read-blocked", std::nullopt);
        return before.failure();
    }
    const auto transport_failed = [&]() -> Result<json::Value> {
        record_api_read_observation(journal, purpose, "api-read", "transport-failed", std::nullopt);
        return fail_code(code::api_failed);
    };
    auto request = control_api_request(journal, "GET", api_read_purpose_words(purpose).path, ops);
    // A wrong port or an unreadable secret ends as api_failed too and is observed as a transport
    // failure; nothing has been sent then.
    if (!request) return transport_failed();
    auto response = client.send(*request);
    if (!response) return transport_failed();
    const long status = response->status();
    const auto refuse = [&](const ErrorCode& error) -> Result<json::Value> {
        record_api_read_observation(journal, purpose, "api-read", "response-limited", status);
        return fail_code(error);
    };
    if (!is_success(status)) return refuse(code::api_failed);
    auto body = http::read_response_body_limited(std::move(response).value(), kControlApiBodyLimit);
    if (!body) {
        // A body of 4194305 bytes ends as connections_limited whatever the purpose of the read;
        // any other failure to read the body ends as api_read_failed.
        return refuse(body.failure().kind == http::BodyReadError::Kind::TooLarge ? code::connections_limited
                                                                                : code::api_read_failed);
    }
    auto document = json::parse(*body);
    if (!document) return refuse(code::api_read_failed);
    // The listener may have changed hands while the answer was under way, so a document already
    // parsed is dropped when the second guard fails.
    if (auto after = guard(journal); !after) {
        record_api_read_observation(journal, purpose, "api-guard", "read-superseded", status);
        return after.failure();
    }
    // Recorded only once all steps have passed, so this function makes one observation per read,
    // whichever way it ends.
    record_api_read_observation(journal, purpose, "api-read", "response", status);
    return std::move(document).value();
}

Result<void> patch_kernel_mode(http::Client& client, const Journal& journal, std::string_view mode,
                               const ControlApiOps& ops) {
    // Comes before the request is built, so an attempt followed by transport-failed does not tell
    // that anything was sent.
    record_mode_patch_observation(journal, "attempt", std::nullopt);
    auto request = control_api_request(journal, "PATCH", "configs", ops);
    if (!request) {
        record_mode_patch_observation(journal, "transport-failed", std::nullopt);
        return fail_code(code::mode_unknown);
    }
    request->headers.emplace_back("Content-Type", "application/json");
    request->body = json::to_compact(json::Value{{"mode", std::string(mode)}});
    auto response = client.send(*request);
    if (!response) {
        record_mode_patch_transport_failure(journal, response.failure());
        // The request may or may not have taken effect before the transport failed, so the mode
        // counts as unknown rather than unchanged.
        return fail_code(code::mode_unknown);
    }
    const long status = response->status();
    // Every answer is recorded with its status; one outside 2xx adds a second record, so a 500
    // gives response and then response-limited.
    record_mode_patch_observation(journal, "response", status);
    if (!is_success(status)) {
        record_mode_patch_observation(journal, "response-limited", status);
        return fail_code(code::mode_unknown);
    }
    return {};
}

std::optional<std::string> kernel_mode_of(const json::Value& document) {
    // A missing member, a non-string and a non-object all give no mode: {"mode":3} yields nothing,
    // while an empty string is passed on as it is.
    if (!document.is_object()) return std::nullopt;
    auto found = document.find("mode");
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Result<long> send_kernel_connection_delete(http::Client& client, const Journal& journal, std::string_view id,
                                           const ControlApiOps& ops) {
    // Clean-up and rebuild ids come from the journal, a file the user can
    // write: only a connection id goes into the request's path.
    if (!program_routing::is_connection_id(id)) return fail_code(code::api_failed);
    auto request = control_api_request(journal, "DELETE", "connections/" + std::string(id), ops);
    if (!request) return fail_code(code::api_failed);
    auto response = client.send(*request);
    if (!response) return fail_code(code::api_failed);
    // Any status is a success here: a 404 comes back as 404 for the caller to judge, where
    // delete_kernel_connection turns it into api_failed.
    return response->status();
}

Result<void> delete_kernel_connection(http::Client& client, const Journal& journal, std::string_view id,
                                      const ControlApiOps& ops) {
    auto status = send_kernel_connection_delete(client, journal, id, ops);
    // A refused id, a missing answer and a bad status all merge into one code; a caller that needs
    // the status uses the function above.
    if (!status || !is_success(*status)) return fail_code(code::api_failed);
    return {};
}

}  // namespace pyrrox::program_routing_hot
