// Whether the kernel's local proxy ports are ready, and which processes own
// them: read from the TCP owner table, with plain connects when the table
// cannot be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/record.h"
#include "runtime_state/runtime_verification.h"

namespace pyrrox::kernel_process {

inline constexpr std::string_view kListenerTableSource = "windows-tcp-listener-table";
inline constexpr std::string_view kConnectFallbackSource = "tcp-connect-fallback";

// One readiness observation, the evidence behind the status's two flags.
struct LocalListenerObservation : json::RecordForms<LocalListenerObservation> {
    std::string source;
    std::optional<std::uint32_t> managed_process_pid;
    bool socks_listening = false;
    bool http_listening = false;
    std::vector<std::uint32_t> socks_owner_pids;  // in listener-list order, duplicates kept
    std::vector<std::uint32_t> http_owner_pids;
    std::optional<std::uint32_t> matched_owner_pid;  // the one process owning both ports
    std::optional<std::string> native_observation_error;  // the table's failure, in the fallback
    std::string checked_at;
    std::optional<std::uint64_t> native_tcp_row_count;
    std::optional<std::uint64_t> native_listener_count;
    // Attached by the runtime host; the probe leaves it empty.
    std::optional<runtime_state::RuntimeVerification> runtime_verification;

    bool operator==(const LocalListenerObservation&) const = default;
    static const json::RecordSchema<LocalListenerObservation>& schema();
};

struct PortReadiness {
    bool socks_ready = false;
    bool http_ready = false;
    LocalListenerObservation observation;
};

// Who owns 127.0.0.1:22108 and :22109. With a managed pid, a port is ready when
// that pid owns it; without one, both are ready when one process owns both.
// When the table cannot be read, a connect to each port within `timeout` decides.
PortReadiness probe_local_port_readiness(std::optional<std::uint32_t> managed_pid, std::chrono::milliseconds timeout,
                                         const Clock& clock = system_clock());

struct PortProbeAnswers {
    bool socks = false;
    bool http = false;
};

// A TCP connect to 22108 and one to 22109, in parallel, each within `timeout`
// (closed at once when it succeeds). A zero time-out connects to nothing.
PortProbeAnswers run_scoped_port_probes(std::chrono::milliseconds timeout);

}  // namespace pyrrox::kernel_process
