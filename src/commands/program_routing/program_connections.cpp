#include "commands/program_routing/program_connections.h"

#include <algorithm>
#include <utility>

#include "commands/program_routing/program_routing_job.h"
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/kernel_config/kernel_config.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/connections.h"
#include "services/program_routing/rules/store.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::commands::program_routing {
namespace {

namespace code = program_rules_code;
namespace routing = pyrrox::program_routing;

// The length in bytes of the UTF-8 sequence a lead byte starts.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// Below U+0020, and U+007F to U+009F.
bool is_control(std::string_view character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first < 0x20 || first == 0x7F;
    return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;
}

// A string's text without control characters and cut after `limit`
// characters; the empty text for anything that is not a string.
std::string text_of(const json::Value* value, std::size_t limit) {
    if (!value || !value->is_string()) return {};
    const auto& text = value->get_ref<const std::string&>();
    std::string out;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < text.size() && kept < limit;) {
        const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
        const std::string_view character(text.data() + at, length);
        at += length;
        if (is_control(character)) continue;
        out.append(character);
        ++kept;
    }
    return out;
}

const json::Value* member(const json::Value* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto found = object->find(key);
    return found == object->end() ? nullptr : &*found;
}

// The host without a user part, path, query or fragment.
std::string destination_of(const json::Value* metadata) {
    std::string host = text_of(member(metadata, "host"), 300);
    if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    if (const auto end = host.find_first_of("#/?"); end != std::string::npos) host.erase(end);
    if (!host.empty()) return host;
    return text_of(member(metadata, "destinationIP"), 100);
}

// Unix milliseconds of a start time; 0 when it is not one.
std::int64_t start_key(const std::string& started_at) {
    auto instant = timestamp::parse_rfc3339(started_at);
    if (!instant) return 0;
    return timestamp::milliseconds_between(timestamp::Instant{}, *instant);
}

void write_optional(json::Writer& w, const std::optional<std::string>& text) {
    if (text) w.string(*text);
    else w.null();
}

Result<std::vector<json::Value>> fetch_raw_connections(const ProgramConnectionsOps& ops) {
    auto authorization = ops.read_authorization();
    if (!authorization) return fail("control API secret unavailable");
    // A client of its own for this one request.
    auto client = http::Client::create(routing_observer::control_api_client_options(ops.timeout));
    if (!client) return client.failure();
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(ops.api_port) + "/connections";
    request.headers = {{"Authorization", std::move(authorization).value()}};
    auto response = (*client)->send(request);
    if (!response) return fail("connections request failed");
    if (response->status() < 200 || response->status() > 299) return fail("connections answered outside 2xx");
    auto body = http::read_response_body_limited(std::move(response).value(), kConnectionsBodyLimit);
    if (!body) return fail("connections body unreadable");
    return read_raw_connections(*body);
}

bool same_kernel(const ProgramConnectionsOps& ops, const runtime_state::ProgramPolicyReceipt& receipt) {
    auto same = ops.verify_process_identity(receipt);
    return same && *same && ops.confirm_control_api_owner(receipt.core_pid, ops.api_port);
}

}  // namespace

std::string ProgramConnectionsSnapshot::serialize() const {
    json::Writer w(json::Layout::Compact);
    w.begin_object();
    w.key("sampledAt");
    w.string(sampled_at);
    w.key("sessionKey");
    write_optional(w, session_key);
    w.key("connections");
    w.begin_array();
    for (const auto& c : connections) {
        w.begin_object();
        w.key("id");
        w.string(c.id);
        w.key("processPath");
        write_optional(w, c.process_path);
        w.key("network");
        w.string(c.network);
        w.key("inbound");
        w.string(c.inbound);
        w.key("destination");
        w.string(c.destination);
        w.key("destinationPort");
        w.string(c.destination_port);
        w.key("rule");
        w.string(c.rule);
        w.key("chains");
        w.begin_array();
        for (const auto& chain : c.chains) w.string(chain);
        w.end_array();
        w.key("startedAt");
        w.string(c.started_at);
        w.end_object();
    }
    w.end_array();
    w.key("limitedReason");
    write_optional(w, limited_reason);
    w.end_object();
    return w.take();
}

Result<std::vector<json::Value>> read_raw_connections(std::string_view body) {
    json::TextReader t(body);
    auto open = t.parse_whitespace();
    if (!open || *open != '{') return fail("connections document is not an object");
    if (auto nested = t.enter_nested(); !nested) return fail(nested.failure().text());
    t.eat_char();
    std::optional<std::vector<json::Value>> connections;
    bool first = true;
    for (;;) {
        auto more = t.next_key(first);
        if (!more) return fail(more.failure().text());
        if (!*more) break;
        auto key = t.parse_key();
        if (!key) return fail(key.failure().text());
        const bool is_connections = *key == "connections";
        if (is_connections && connections) return fail("duplicate field `connections`");
        if (auto colon = t.parse_object_colon(); !colon) return fail(colon.failure().text());
        if (is_connections) {
            auto value = t.parse_value();
            if (!value) return fail(value.failure().text());
            if (!value->is_array()) return fail("`connections` is not a list");
            connections.emplace(std::make_move_iterator(value->begin()), std::make_move_iterator(value->end()));
        } else if (auto skipped = t.ignore_value(); !skipped) {
            return fail(skipped.failure().text());
        }
    }
    t.leave_nested();
    if (auto closed = t.end_map(); !closed) return fail(closed.failure().text());
    if (auto end = t.end(); !end) return fail(end.failure().text());
    if (!connections) return fail("missing field `connections`");
    return std::move(connections).value();
}

std::optional<ProgramConnection> convert_program_connection(const json::Value& entry) {
    ProgramConnection c;
    c.id = text_of(member(&entry, "id"), 100);
    if (c.id.empty()) return std::nullopt;
    const json::Value* metadata = member(&entry, "metadata");
    const std::string process = text_of(member(metadata, "processPath"), 32768);
    c.process_path = routing::normalize_connection_process_path(process);
    c.network = text_of(member(metadata, "network"), 10);
    c.inbound = text_of(member(metadata, "type"), 80);
    c.destination = destination_of(metadata);
    c.destination_port = text_of(member(metadata, "destinationPort"), 8);
    c.rule = text_of(member(&entry, "rule"), 4096);
    if (const json::Value* chains = member(&entry, "chains"); chains && chains->is_array()) {
        for (std::size_t i = 0; i < chains->size() && i < kMaxListedChains; ++i) {
            c.chains.push_back(text_of(&(*chains)[i], 100));
        }
    }
    c.started_at = text_of(member(&entry, "start"), 60);
    return c;
}

std::vector<ProgramConnection> list_program_connections(const std::vector<json::Value>& raw) {
    std::vector<std::pair<std::int64_t, ProgramConnection>> keyed;
    keyed.reserve(raw.size());
    for (const auto& entry : raw) {
        if (auto converted = convert_program_connection(entry)) {
            keyed.emplace_back(start_key(converted->started_at), std::move(*converted));
        }
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ProgramConnection> out;
    for (std::size_t i = 0; i < keyed.size() && i < kMaxListedConnections; ++i) out.push_back(std::move(keyed[i].second));
    return out;
}

ProgramConnectionsOps system_program_connections_ops() {
    ProgramConnectionsOps ops;
    ops.load_runtime_state = [] { return runtime_state_store::load_runtime_state(); };
    ops.refresh_api_identity = [] { routing_observer::refresh_program_routing_api_identity(); };
    ops.load_journal = [] { return routing::load_program_rules_for_launch(); };
    ops.verify_process_identity = [](const runtime_state::ProgramPolicyReceipt& receipt) {
        return kernel_process::verify_process_identity(receipt);
    };
    ops.confirm_control_api_owner = [](std::uint32_t pid, std::uint16_t port) {
        return routing::confirm_control_api_owner(pid, port);
    };
    ops.read_authorization = [] { return kernel_config::read_saved_control_api_authorization(); };
    return ops;
}

Result<ProgramConnectionsSnapshot> read_program_connections(const ProgramConnectionsOps& ops) {
    ProgramConnectionsSnapshot snapshot;
    snapshot.sampled_at = timestamp::format_rfc3339_utc(ops.clock->wall_now());
    const auto limited = [&snapshot](const ErrorCode& reason) {
        snapshot.limited_reason = std::string(reason.reason());
        return snapshot;
    };

    auto state = ops.load_runtime_state();
    if (!state) return state.failure();
    ops.refresh_api_identity();

    // The journal's receipt while it is of the current intent, else the one
    // the runtime state holds.
    std::optional<runtime_state::ProgramPolicyReceipt> receipt;
    if (auto journal = ops.load_journal();
        journal && *journal && (*journal)->context_revision == state->intent_revision && (*journal)->core) {
        receipt = (*journal)->core;
    } else {
        receipt = state->program_policy_receipt;
    }
    const bool settled = state->runtime_status == runtime_state::RuntimeStatus::Connected ||
                         state->runtime_status == runtime_state::RuntimeStatus::Degraded;
    if (!settled || !receipt || !state->session_active) return limited(code::no_current_evidence);
    if (!same_kernel(ops, *receipt)) return limited(code::owner_observation_limited);
    snapshot.session_key = std::to_string(receipt->core_pid) + ":" + receipt->core_creation_time;

    auto raw = fetch_raw_connections(ops);
    if (!raw) return limited(code::observation_limited);

    // The two loads bracket the read: a reconnect, a restart or a node change
    // meanwhile gives no list rather than another session's.
    auto again = ops.load_runtime_state();
    if (!again) return again.failure();
    if (!again->session_active || again->intent_revision != state->intent_revision || !same_kernel(ops, *receipt)) {
        return limited(code::session_changed);
    }
    snapshot.connections = list_program_connections(*raw);
    return snapshot;
}

Result<std::string> get_program_connections(AppHandle& app) {
    return run_program_routing_job(app, []() -> Result<std::string> {
        auto snapshot = read_program_connections(system_program_connections_ops());
        if (!snapshot) return snapshot.failure();
        return snapshot->serialize();
    });
}

}  // namespace pyrrox::commands::program_routing
