// The proof, through the kernel's control API itself, that the kernel on the
// journal's control-API port is the journal's kernel instance, for when the
// owner tables cannot tell whose socket answers there: the kernel process is
// the one its receipt names, its configuration still has the receipt's
// digest, and its `/proxies` listing carries the marker outbound of the
// journal's instance. A proof is kept for a moment in the api-identity
// evidence cache (program_routing/api_identity.h).
//
// The control API demands the launch's secret: the proof sends it as a Bearer
// header read from the very configuration whose digest it just matched. The
// secret is never logged, recorded or put into an error.
#pragma once

#include <chrono>
#include <memory>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/program_routing/rules/journal.h"
#include "vocabulary/result.h"

namespace pyrrox::routing_observer {

inline constexpr std::chrono::milliseconds kControlApiTimeout{650};
inline constexpr std::uint64_t kProxiesBodyLimit = 524288;

// A client of the kernel's control API: no proxy (configured, system or
// environment), no redirects, HTTP/1.1, `timeout` per request.
http::ClientOptions control_api_client_options(std::chrono::milliseconds timeout);

// The client every guarded request to the kernel's control API uses: those
// options at 650 ms, from the shared pool.
Result<std::shared_ptr<http::Client>> kernel_control_api_client();

enum class ApiIdentityProof { proven, not_proven };

// Whether the journal's kernel is proven; a "program_rules_api_instance_…"
// code when the proof could not be carried out. Records one observation of
// phase "api-identity" on every path but a fresh proof's answer.
Result<ApiIdentityProof> collect_api_identity_evidence(const program_routing::Journal& journal,
                                                       const platform::Path& config_path,
                                                       const Clock& clock = system_clock());

// The GUI's refresh before it reads the kernel's live connections: starts the
// observer, and when the owner check of the current TUN kernel is limited,
// collects identity evidence. Every failure means nothing is done.
void refresh_program_routing_api_identity();

}  // namespace pyrrox::routing_observer
