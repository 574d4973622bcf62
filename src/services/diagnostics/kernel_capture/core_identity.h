// Which kernel instance a live capture observes, and whether it still is the
// one: the record that names it (process, image, the runtime context and the
// configuration it serves), its instance key, and the re-check the capture
// makes before it trusts anything the kernel's control API says.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/kernel/live_capture/control_endpoint.h"
#include "services/kernel/live_capture/live_context.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_kernel_capture {

// The kernel image path cannot be resolved or canonicalised.
inline constexpr ErrorCode kImageLimited{"kernel_live_image_limited"};

// The file system's own name of the file (links followed), without any leading
// "\\?\", "/" as "\", fully lower-cased; kImageLimited when it cannot be opened.
Result<std::string> normalize_kernel_image_path(std::string_view windows_path);

// Whether `process` runs `expected_image` (compared component by component, so
// doubled or trailing separators do not matter) and was created at
// `expected_creation_time`.
bool process_matches_core_image(std::string_view expected_image, std::uint64_t expected_creation_time,
                                const kernel_process::ProcessIdentity& process);

// The kernel instance a capture observes; copied whole, never changed.
struct CurrentCoreIdentity {
    std::string instance_key;
    std::string expected_image;  // normalize_kernel_image_path of the kernel the client starts
    platform::Path data_folder;
    kernel_live_capture::LiveRuntimeContext runtime_context;
    std::string config_sha256;
    std::vector<std::string> node_endpoints;
    // The control API credential read with the configuration: carried, never
    // compared, written, published or logged.
    std::optional<std::string> authorization;
    std::uint64_t creation_time = 0;
    std::uint32_t process_id = 0;
    std::uint16_t control_api_port = kernel_live_capture::kControlApiPort;
};

// "<pid>:<creation time>:" and the SHA-256 hex of the compact JSON array
// [intentRevision, activeNodeId, proxyType, proxyMode, actualProxyType or
// null, startedAt or null, connectionStartedAt or null, configSha256].
std::string core_instance_key(std::uint32_t process_id, std::uint64_t creation_time,
                              const kernel_live_capture::LiveRuntimeContext& context, std::string_view config_sha256);

CurrentCoreIdentity make_core_identity(std::uint32_t process_id, std::uint64_t creation_time,
                                       std::string expected_image, platform::Path data_folder,
                                       kernel_live_capture::LiveRuntimeContext context,
                                       kernel_live_capture::KernelConfigSummary summary);

// Equal when process, creation time, port, instance key, image and data folder
// (as paths), runtime context, configuration digest and node endpoints are;
// the credential is not looked at.
bool same_core_identity(const CurrentCoreIdentity& a, const CurrentCoreIdentity& b);

// What the re-check asks of the machine; tests pass doubles.
struct CoreIdentityProbes {
    std::function<Result<std::optional<kernel_process::ProcessIdentity>>(std::uint32_t pid)> read_process;
    std::function<bool(std::uint32_t pid, std::uint16_t port)> confirm_api_owner;
};
CoreIdentityProbes standard_core_identity_probes();

// True only when the runtime context is unchanged, the configuration has the
// same digest, the process still runs the expected image with its creation
// time and owns the control API port, and then the process, the configuration
// and the context, in that order, hold once more. Every failure is false.
bool is_core_identity_current(const CurrentCoreIdentity& identity,
                              const CoreIdentityProbes& probes = standard_core_identity_probes());

}  // namespace pyrrox::diagnostic_kernel_capture
