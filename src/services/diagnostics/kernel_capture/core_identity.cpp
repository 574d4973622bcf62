#include "services/diagnostics/kernel_capture/core_identity.h"

#include "foundation/json/enumeration.h"
#include "foundation/json/writer.h"
#include "foundation/sha256.h"
#include "foundation/unicode_case.h"
#include "services/program_routing/rules/api_owner.h"
#include "vocabulary/utf8_lossy.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace {

using kernel_live_capture::LiveRuntimeContext;

// The non-empty components of a path, split at either separator.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find_first_of("\\/", start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty()) components.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return components;
}

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

void optional_string(json::Writer& out, const std::optional<std::string>& value) {
    if (value) {
        out.string(*value);
    } else {
        out.null();
    }
}

bool process_holds(const CurrentCoreIdentity& identity, const CoreIdentityProbes& probes) {
    auto process = probes.read_process(identity.process_id);
    return process && *process &&
           process_matches_core_image(identity.expected_image, identity.creation_time, **process);
}

bool config_holds(const CurrentCoreIdentity& identity) {
    auto summary = kernel_live_capture::read_kernel_control_endpoint(identity.data_folder);
    return summary && summary->config_sha256 == identity.config_sha256;
}

bool context_holds(const CurrentCoreIdentity& identity) {
    auto context = kernel_live_capture::read_runtime_context(identity.data_folder);
    return context && *context && **context == identity.runtime_context;
}

}  // namespace

Result<std::string> normalize_kernel_image_path(std::string_view windows_path) {
    auto canonical = kernel_process::canonical_windows_path(windows_path);
    if (!canonical) return fail_code(kImageLimited);
    std::string text = utf8::decode_lossy(*canonical);
    std::string_view rest = text;
    while (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
    std::string path(rest);
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return to_lower_full(path);
}

bool process_matches_core_image(std::string_view expected_image, std::uint64_t expected_creation_time,
                                const kernel_process::ProcessIdentity& process) {
    if (process.creation_time != expected_creation_time) return false;
    auto image = normalize_kernel_image_path(process.image_path);
    return image && same_path(*image, expected_image);
}

std::string core_instance_key(std::uint32_t process_id, std::uint64_t creation_time, const LiveRuntimeContext& context,
                              std::string_view config_sha256) {
    json::Writer out(json::Layout::Compact);
    out.begin_array();
    out.unsigned_integer(context.intent_revision);
    out.string(context.active_node_id);
    out.string(json::enum_name(context.proxy_type));
    out.string(json::enum_name(context.proxy_mode));
    if (context.actual_proxy_type) {
        out.string(json::enum_name(*context.actual_proxy_type));
    } else {
        out.null();
    }
    optional_string(out, context.started_at);
    optional_string(out, context.connection_started_at);
    out.string(config_sha256);
    out.end_array();
    return std::to_string(process_id) + ":" + std::to_string(creation_time) + ":" + sha256_hex(out.text());
}

CurrentCoreIdentity make_core_identity(std::uint32_t process_id, std::uint64_t creation_time,
                                       std::string expected_image, platform::Path data_folder,
                                       LiveRuntimeContext context, kernel_live_capture::KernelConfigSummary summary) {
    CurrentCoreIdentity identity;
    identity.instance_key = core_instance_key(process_id, creation_time, context, summary.config_sha256);
    identity.expected_image = std::move(expected_image);
    identity.data_folder = std::move(data_folder);
    identity.runtime_context = std::move(context);
    identity.config_sha256 = std::move(summary.config_sha256);
    identity.node_endpoints = std::move(summary.node_endpoints);
    identity.authorization = std::move(summary.authorization);
    identity.creation_time = creation_time;
    identity.process_id = process_id;
    return identity;
}

bool same_core_identity(const CurrentCoreIdentity& a, const CurrentCoreIdentity& b) {
    return a.process_id == b.process_id && a.creation_time == b.creation_time &&
           a.control_api_port == b.control_api_port && a.instance_key == b.instance_key &&
           same_path(a.expected_image, b.expected_image) &&
           same_path(a.data_folder.string(), b.data_folder.string()) && a.runtime_context == b.runtime_context &&
           a.config_sha256 == b.config_sha256 && a.node_endpoints == b.node_endpoints;
}

CoreIdentityProbes standard_core_identity_probes() {
    return {
        .read_process = [](std::uint32_t pid) { return kernel_process::read_running_process_identity(pid); },
        .confirm_api_owner = [](std::uint32_t pid,
                                std::uint16_t port) { return program_routing::confirm_control_api_owner(pid, port); },
    };
}

bool is_core_identity_current(const CurrentCoreIdentity& identity, const CoreIdentityProbes& probes) {
    if (!context_holds(identity) || !config_holds(identity) || !process_holds(identity, probes)) return false;
    if (!probes.confirm_api_owner(identity.process_id, identity.control_api_port)) return false;
    return process_holds(identity, probes) && config_holds(identity) && context_holds(identity);
}

}  // namespace pyrrox::diagnostic_kernel_capture
