// The finaliser's side of the observation exchange: when a manual report
// ends, the collection writes a close request into the report's exchange
// folder, waits briefly (480 ms at most, passes at least 100 ms apart) for
// the expected producers (this process and, when one is identified, the
// runtime host) to acknowledge it, reads and checks every producer file and
// answers an `ExchangeSummary` ("program-routing-exchange-v1"). Whenever it
// cannot collect, the summary is the limited form naming the reason; nothing
// here fails outward. The collector deletes nothing: the report folder, the
// close request and the producer files stay behind.
//
// Producer files come from other processes: each is read bounded, projected
// through the allow-lists and counted as rejected when anything is off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/one_answer.h"
#include "foundation/uuid_v4.h"
#include "services/program_routing/observer/observation_exchange.h"
#include "services/program_routing/observer/observation_scope.h"
#include "vocabulary/result.h"

namespace pyrrox::routing_observer {

inline constexpr std::chrono::milliseconds kCollectionWait{480};
inline constexpr std::chrono::milliseconds kCollectionPassPause{100};
inline constexpr std::size_t kMaxExchangeFiles = 16;
inline constexpr std::size_t kMaxExchangeEntries = 64;
inline constexpr std::string_view kCollectionThreadName = "routing-observation-finalize";

// The limited reasons the collection gives.
inline constexpr std::string_view kReasonRootUnavailable = "exchange-root-unavailable";
inline constexpr std::string_view kReasonInvalidBinding = "invalid-report-binding";
inline constexpr std::string_view kReasonCloseRequestUnavailable = "close-request-unavailable";
inline constexpr std::string_view kReasonWorkerLimited = "collection-worker-limited";

// One pass over a report's producer files.
struct ExchangeSources {
    json::Value sources = json::Value::array();  // `ExchangeSource`s in listing order
    std::set<std::uint32_t> acknowledged;         // pids both current and acknowledged
    std::uint64_t rejected_files = 0;
    bool file_limit_reached = false;
};

// Reads the producer files of `scope` under `root` (at most 64 entries, 16
// candidates); a folder that is missing, not listable or a link gives the
// empty result.
ExchangeSources read_exchange_sources(const ExchangeRoot& root, const ObservationScope& scope,
                                      std::string_view request_id);

// Whether the process `producer` names still runs with that creation time
// and image: false for pid 0, creation time 0, a process gone or unreadable.
bool is_producer_identity_current(const ProducerIdentity& producer);

// The limited summary with `reason`.
json::Value build_limited_exchange_summary(std::string_view reason);

// What the collection asks of the machine; the defaults are the real ones.
struct ExchangeCollectionOps {
    // The runtime host: its pid when identified, none when not observed, or
    // the probe's failure.
    std::function<Result<std::optional<std::uint32_t>>()> probe_runtime_host;
    const Clock* clock = nullptr;
    Sleeper* sleeper = nullptr;
    uuid::RandomSource random;
};

// Closes the exchange of `scope` and collects it. Blocks at most about 480
// ms plus one pass. A random source that fails abandons the collection with
// "could not retrieve random bytes for uuid: <error>" as an exception, which
// the worker turns into "collection-worker-limited".
json::Value collect_program_routing_exchange(const ObservationScope& scope, const ExchangeCollectionOps& ops = {});

// One collection per process at a time: manual diagnostics sets the flag
// (0 to 1) before it starts the worker; the worker clears it when it ends.
std::atomic<std::uint8_t>& exchange_collection_flag();

// The body of "routing-observation-finalize": the collection, or the limited
// summary "collection-worker-limited" when it fails abnormally, sent on
// `sender` (dropped when the receiver gave up); then the flag is cleared.
void run_exchange_collection_worker(const ObservationScope& scope, AnswerSender<json::Value> sender,
                                    const ExchangeCollectionOps& ops = {});

}  // namespace pyrrox::routing_observer
