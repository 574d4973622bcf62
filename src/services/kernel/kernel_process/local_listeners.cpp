/*
 * Decides whether the two local proxy ports are ready and gathers the evidence for that answer.
 * The listener table is read first and its rows are sorted into owners per port, which are then
 * matched against the managed pid or against each other. If the table cannot be read, two parallel
 * connects decide instead, and the observation's source tells which way was taken. The observation
 * is filled on both paths, so a failed read still yields a result.
 */
#include "services/kernel/kernel_process/local_listeners.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "foundation/timestamp.h"
#include "platform/sockets.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/tcp_owner_table.h"

namespace pyrrox::kernel_process {

namespace {

bool answers(std::uint16_t port, std::chrono::milliseconds timeout) {
    return platform::tcp_connect_probe({"127.0.0.1", port, false}, timeout).ok();
}

bool contains(const std::vector<std::uint32_t>& pids, std::uint32_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

const json::RecordSchema<LocalListenerObservation>& LocalListenerObservation::schema() {
    using S = LocalListenerObservation;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    // Built once on first use and never deleted, so the reference stays valid even for code that
    // runs during static destruction.
    static const auto& s = *new json::RecordSchema<S>("LocalListenerObservation", {
        json::field<&S::source, kind::Text>("source", R),
        json::field<&S::managed_process_pid, kind::Optional<kind::U32>>("managedProcessPid", R),
        json::field<&S::socks_listening, kind::Bool>("socksListening", R),
        json::field<&S::http_listening, kind::Bool>("httpListening", R),
        json::field<&S::socks_owner_pids, kind::List<kind::U32>>("socksOwnerPids", R),
        json::field<&S::http_owner_pids, kind::List<kind::U32>>("httpOwnerPids", R),
        json::field<&S::matched_owner_pid, kind::Optional<kind::U32>>("matchedOwnerPid", R),
        json::field<&S::native_observation_error, kind::OptText>("nativeObservationError", R),
        json::field<&S::checked_at, kind::Text>("checkedAt", R),
        json::field<&S::native_tcp_row_count, kind::Optional<kind::U64>>("nativeTcpRowCount", R),
        json::field<&S::native_listener_count, kind::Optional<kind::U64>>("nativeListenerCount", R),
        json::field<&S::runtime_verification, kind::Optional<kind::Record<runtime_state::RuntimeVerification>>>("runtimeVerification", R),
    });
    return s;
}

PortProbeAnswers run_scoped_port_probes(std::chrono::milliseconds timeout) {
    PortProbeAnswers result;
    // A negative time-out is treated like zero: both answers stay false.
    if (timeout <= std::chrono::milliseconds::zero()) return result;
    // Each connect on a thread of its own; one that cannot be started runs here
    // instead, so each port still gets its real answer.
    auto run = [timeout](std::uint16_t port, bool& out) -> std::jthread {
        try {
            // The thread writes through a reference into `result`, so it must be joined before
            // `result` is read or goes away.
            return std::jthread([&out, port, timeout] { out = answers(port, timeout); });
        } catch (const std::system_error&) {
            out = answers(port, timeout);
            return {};
        }
    };
    {
        // Leaving this block destroys both threads, which joins them, so both answers are written
        // before the return. Each thread writes its own flag and no lock is needed.
        std::jthread socks = run(runtime_state::kKernelSocksPort, result.socks);
        std::jthread http = run(runtime_state::kKernelHttpPort, result.http);
    }
    return result;
}

PortReadiness probe_local_port_readiness(std::optional<std::uint32_t> managed_pid, std::chrono::milliseconds timeout,
                                         const Clock& clock) {
    PortReadiness readiness;
    LocalListenerObservation& o = readiness.observation;
    o.checked_at = timestamp::format_record_time(clock.wall_now());
    o.managed_process_pid = managed_pid;

    auto listeners = list_tcp_listeners();
    if (!listeners) {
        // A connect shows that something answers but not who, so here the managed pid is recorded
        // without being checked, and the owner lists, the matched pid and the counts stay empty.
        const PortProbeAnswers connects = run_scoped_port_probes(timeout);
        o.source = kConnectFallbackSource;
        o.socks_listening = readiness.socks_ready = connects.socks;
        o.http_listening = readiness.http_ready = connects.http;
        o.native_observation_error = listeners.error();
        return readiness;
    }

    for (const TcpListenerRow& row : listeners->rows) {
        if (row.port == runtime_state::kKernelSocksPort) o.socks_owner_pids.push_back(row.pid);
        if (row.port == runtime_state::kKernelHttpPort) o.http_owner_pids.push_back(row.pid);
    }
    if (managed_pid) {
        // Each port is judged alone: with managed pid 500, SOCKS owners {500} and HTTP owners
        // {700}, SOCKS is ready, HTTP is not, and no matched pid is set.
        readiness.socks_ready = contains(o.socks_owner_pids, *managed_pid);
        readiness.http_ready = contains(o.http_owner_pids, *managed_pid);
        if (readiness.socks_ready && readiness.http_ready) o.matched_owner_pid = *managed_pid;
    } else {
        // The first SOCKS owner that also owns the HTTP port wins: {40, 50} against {50} gives 50.
        // Two different processes holding one port each leave both flags false.
        for (std::uint32_t pid : o.socks_owner_pids) {
            if (contains(o.http_owner_pids, pid)) {
                o.matched_owner_pid = pid;
                break;
            }
        }
        readiness.socks_ready = readiness.http_ready = o.matched_owner_pid.has_value();
    }
    o.source = kListenerTableSource;
    // Listening means that any process owns the port, so it can be true while the readiness flag
    // is false.
    o.socks_listening = !o.socks_owner_pids.empty();
    o.http_listening = !o.http_owner_pids.empty();
    o.native_tcp_row_count = listeners->table_row_count;
    // Counts every listed row, not just those of the two ports.
    o.native_listener_count = listeners->rows.size();
    return readiness;
}

}  // namespace pyrrox::kernel_process
