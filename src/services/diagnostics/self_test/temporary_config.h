// The temporary kernel's own configuration: the connection builder's document
// for the target node (TUN off, global), its SOCKS and HTTP inbounds and its
// control API moved onto the loopback ports, its log sent into the self-test
// log, written as a uniquely named file beside sing-box-config.json.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/proxy_node.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/self_test/loopback_ports.h"
#include "vocabulary/result.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::string_view kConfigHasNoInbounds = "sing-box config has no inbounds";
inline constexpr std::string_view kConfigDirectoryUnavailable = "sing-box config directory unavailable";
inline constexpr std::string_view kTemporaryConfigPrefix = "proxy-only-selftest-";

// The written file holds the node's credentials and the control API secret:
// its one owner deletes it when it goes, on every path. Moving hands the
// deletion on; `remove` deletes it early (ignoring failure).
class TemporaryConfigFile {
public:
    TemporaryConfigFile() = default;
    explicit TemporaryConfigFile(platform::Path path) : path_(std::move(path)) {}
    TemporaryConfigFile(TemporaryConfigFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryConfigFile& operator=(TemporaryConfigFile&& other) noexcept;
    TemporaryConfigFile(const TemporaryConfigFile&) = delete;
    TemporaryConfigFile& operator=(const TemporaryConfigFile&) = delete;
    ~TemporaryConfigFile() { remove(); }

    const platform::Path& path() const { return path_; }
    void remove();

private:
    platform::Path path_;
};

struct TemporaryConfig {
    TemporaryConfigFile file;
    std::string control_api_secret;  // the launch's fresh secret, for the control API's requests
};

// Points the "http-in" and "socks-in" inbounds at 127.0.0.1 and their ports
// and the control API at the API port (objects made when missing); every
// other inbound stays as it is.
Result<void> bind_config_to_loopback_ports(json::Value& document, const LoopbackPorts& ports);

// The kernel's log while it runs for the self test: debug, into its log file.
json::Value self_test_log_object(const platform::Path& log_path);

// A fresh path beside sing-box-config.json in the kernel data folder (the
// folder created), named with the process id and the local time to the
// millisecond.
Result<platform::Path> temporary_config_path();

// Builds the document for `node` with the view's rule bundle, control-plane
// domains and effective IP strategy, a fresh control API secret and the shipped
// rule sets; rewrites it onto the ports and the log; writes it (two-space
// layout). The file is owned by the result from the moment it was written.
Result<TemporaryConfig> build_temporary_config(const runtime_state::ProxyNode& node,
                                               const runtime_state::RuntimeView& view, const LoopbackPorts& ports,
                                               const platform::Path& log_path);

}  // namespace pyrrox::proxy_self_test
