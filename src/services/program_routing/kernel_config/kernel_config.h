// The kernel's whole configuration for one connection, built in memory from the
// node, the two mode flags and the inputs; and the document as saved.
#pragma once

#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/proxy_node.h"
#include "services/program_routing/kernel_config/kernel_config_inputs.h"
#include "services/kernel/routing_rules/rule_conditions.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_config {

inline constexpr std::string_view kSchemaUrl = "https://sing-box.sagernet.org/schema.json";
inline constexpr std::string_view kControlApiAddress = "127.0.0.1:22110";

struct KernelConfig {
    json::Value document;
    std::vector<routing_rules::RuleDrop> drops;  // what the route rules left out, and why
};

// Fails with the node's parse failure, "kernel control API secret missing", or
// in TUN mode the refusal of the program-routing settings.
Result<KernelConfig> build_kernel_config(const runtime_state::ProxyNode& node, bool tun, bool global,
                                         const KernelConfigInputs& inputs);

// A program rule set the kernel fetches every second from the local
// rule-source server, presenting its credential.
json::Value build_remote_program_rule_set(const ProgramRuleSourceEndpoint& endpoint, bool blocked);

// A fresh control API secret for one launch: 32 random bytes as 64 lower-case
// hexadecimal digits.
Result<std::string> generate_control_api_secret();

// The bytes of sing-box-config.json: the file layout (two spaces), keys in byte
// order, no line feed at the end.
std::string kernel_config_text(const json::Value& document);

// Writes sing-box-config.json in the kernel data folder through the atomic
// writer; gives its path.
Result<platform::Path> save_kernel_config(const json::Value& document);

// The Authorization header value for the control API of the kernel started
// with the saved configuration: "Bearer <secret>". The file is read with a size
// cap and the secret must be the 64 hexadecimal digits this system writes.
Result<std::string> read_control_api_authorization(const platform::Path& config_path);
// The same for sing-box-config.json of the kernel data folder (not created
// when it is missing).
Result<std::string> read_saved_control_api_authorization();

// A copy of the document fit for a report: the control API secret and the
// rule-source credentials replaced by "<redacted>".
json::Value mask_kernel_config_secrets(json::Value document);

}  // namespace pyrrox::kernel_config
