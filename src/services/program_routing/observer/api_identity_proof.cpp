#include "services/program_routing/observer/api_identity_proof.h"

#include <string>
#include <utility>

#include "foundation/json/text_reader.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/program_routing/kernel_config/kernel_config.h"
#include "services/kernel/live_capture/live_context.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/api_identity.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/store.h"
#include "services/program_routing/observer/observer_start.h"
#include "vocabulary/program_rules_code.h"
#include "vocabulary/uuid.h"

namespace pyrrox::routing_observer {

namespace code = program_rules_code;
using program_routing::Journal;

namespace {

void record(std::string_view observation_code) {
    program_routing::RoutingObservation o;
    o.phase = "api-identity";
    o.code = std::string(observation_code);
    program_routing::record_routing_observation(std::move(o));
}

// Whether the receipt's process still runs and its configuration is unchanged.
Result<bool> check_api_identity_core_and_config(const Journal& journal, const platform::Path& config_path) {
    if (!journal.core) return false;
    auto same_process = kernel_process::verify_process_identity(*journal.core);
    if (!same_process) return fail_code(code::api_instance_core_limited);
    if (!*same_process) return false;
    auto digest = kernel_process::hash_file_sha256(config_path);
    if (!digest) return fail_code(code::api_instance_config_limited);
    return *digest == journal.core->launch_config_digest;
}

void store_api_identity_evidence(const Journal& journal, const Clock& clock) {
    if (auto key = program_routing::api_identity_key(journal)) (void)program_routing::store_api_identity_key(*key, clock);
}

// Whether `/proxies` carries `marker` as a "Direct" outbound of that name.
bool carries_marker(const json::Value& document, const std::string& marker) {
    if (!document.is_object()) return false;
    auto proxies = document.find("proxies");
    if (proxies == document.end() || !proxies->is_object()) return false;
    auto entry = proxies->find(marker);
    if (entry == proxies->end() || !entry->is_object()) return false;
    auto name = entry->find("name");
    auto type = entry->find("type");
    return name != entry->end() && name->is_string() && name->get_ref<const std::string&>() == marker &&
           type != entry->end() && type->is_string() && type->get_ref<const std::string&>() == "Direct";
}

// Steps 5 to 9: the request and what it shows.
Result<ApiIdentityProof> prove_through_control_api(const Journal& journal, const platform::Path& config_path,
                                                   const std::string& marker, const Clock& clock) {
    auto client = kernel_control_api_client();
    if (!client) return fail_code(code::api_instance_client_limited);
    // The secret of the configuration whose digest was just matched.
    auto authorization = kernel_config::read_control_api_authorization(config_path);
    if (!authorization) return fail_code(code::api_instance_config_limited);
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(journal.api_port) + "/proxies";
    request.headers = {{"Authorization", *authorization}};
    auto response = (*client)->send(request);
    if (!response) return fail_code(code::api_instance_request_limited);
    if (response->status() != 200) return fail_code(code::api_instance_status_limited);
    auto body = http::read_response_body_limited(std::move(response).value(), kProxiesBodyLimit);
    if (!body) {
        if (body.failure().kind == http::BodyReadError::Kind::TooLarge) return fail_code(code::api_instance_body_limited);
        return fail_code(code::api_instance_read_limited);
    }
    auto document = json::parse(*body);
    if (!document) return fail_code(code::api_instance_response_limited);
    if (!carries_marker(*document, marker)) return ApiIdentityProof::not_proven;
    auto again = check_api_identity_core_and_config(journal, config_path);
    if (!again) return again.failure();
    if (!*again) return ApiIdentityProof::not_proven;
    store_api_identity_evidence(journal, clock);
    return ApiIdentityProof::proven;
}

}  // namespace

http::ClientOptions control_api_client_options(std::chrono::milliseconds timeout) {
    http::ClientOptions options;
    options.proxy.reset();
    options.follow_redirects = false;
    options.total_timeout = timeout;
    options.connect_timeout = timeout;
    options.http_version = http::HttpVersion::Http1_1;
    return options;
}

Result<std::shared_ptr<http::Client>> kernel_control_api_client() {
    return http::client_pool().get(control_api_client_options(kControlApiTimeout));
}

Result<ApiIdentityProof> collect_api_identity_evidence(const Journal& journal, const platform::Path& config_path,
                                                       const Clock& clock) {
    auto checked = check_api_identity_core_and_config(journal, config_path);
    if (!checked) {
        record("instance-context-limited");
        return checked.failure();
    }
    const auto marker = program_routing::program_instance_marker(journal.instance);
    if (!marker || !*checked) {
        record("instance-context-changed");
        return ApiIdentityProof::not_proven;
    }
    if (program_routing::is_api_identity_evidence_fresh(journal, 1, clock)) return ApiIdentityProof::proven;
    auto proof = prove_through_control_api(journal, config_path, *marker, clock);
    if (!proof) {
        record("instance-proof-limited");
    } else {
        record(*proof == ApiIdentityProof::proven ? "instance-confirmed" : "instance-mismatch");
    }
    return proof;
}

void refresh_program_routing_api_identity() {
    spawn_diagnostic_observer();
    auto dir = program_routing::resolve_program_routing_dir();
    if (!dir) return;
    auto journal = program_routing::load_program_rules_journal(*dir);
    if (!journal || !*journal) return;
    auto config = kernel_live_capture::tun_kernel_config_path((*journal)->context_revision);
    if (!config || !(*journal)->core) return;
    if (program_routing::observe_api_port_owner((*journal)->core->core_pid, (*journal)->api_port) !=
        program_routing::ApiOwnerVerdict::limited) {
        return;
    }
    (void)collect_api_identity_evidence(**journal, *config);
}

}  // namespace pyrrox::routing_observer
