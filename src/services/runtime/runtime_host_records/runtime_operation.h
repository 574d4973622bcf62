// The runtime host's long flows (connect and its variants, disconnect) as
// runtime operations of the optional performance capture: an identity and a
// metadata object, stages that each become one performance event when they
// finish, and one "cleanup-after-error" event when a flow returns without
// completing its operation. Operations never change what a flow does: one
// that cannot be begun leaves the flow without events, and a capture that is
// off drops them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/perf/capture.h"
#include "foundation/uuid_v4.h"
#include "runtime_state/persisted_state.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host_records {

inline constexpr std::string_view kConnectCategory = "runtime.connect";
inline constexpr std::string_view kDisconnectCategory = "runtime.disconnect";
inline constexpr std::string_view kCleanupAfterErrorStage = "cleanup-after-error";

// Where an operation's events go and what it reads. The defaults are the
// process's capture (asked at each submission), clocks and random source.
struct OperationContext {
    perf::PerformanceCapture* capture = nullptr;
    const Clock* clock = &system_clock();
    uuid::RandomSource random = uuid::system_random_source();
};

class RuntimeOperation;

// Enters `operationKind` (unless `metadata` has one) and forms the operation id
// from `kind` and a fresh UUID; a refused kind, id or category is the error.
// A random source that fails is an internal fault
// ("could not retrieve random bytes for uuid: ...").
Result<std::unique_ptr<RuntimeOperation>> begin_runtime_operation(std::string_view kind, std::string_view category,
                                                                  std::uint64_t intent_revision, json::Value metadata,
                                                                  OperationContext context = {});

// One open operation, owned by the flow that began it. Released without
// `complete_runtime_operation`, it is abandoned (see below).
class RuntimeOperation {
public:
    RuntimeOperation(const RuntimeOperation&) = delete;
    RuntimeOperation& operator=(const RuntimeOperation&) = delete;
    ~RuntimeOperation();

    std::optional<std::uint64_t> intent_revision;
    std::optional<std::uint64_t> operation_epoch;  // always absent in the host
    std::string operation_id;                      // "<kind>-<uuid v4>"
    std::string category;
    json::Value metadata;
    perf::ProcessRole process_role = perf::ProcessRole::RuntimeHost;
    OperationContext context;
    std::atomic<bool> finished{false};

private:
    friend Result<std::unique_ptr<RuntimeOperation>> begin_runtime_operation(std::string_view, std::string_view,
                                                                             std::uint64_t, json::Value,
                                                                             OperationContext);
    RuntimeOperation() = default;
};

// A begun stage: the operation's identity and metadata copied, its own event
// id and its start on both clocks.
struct OperationStage {
    std::optional<std::uint64_t> intent_revision;
    std::optional<std::uint64_t> operation_epoch;
    std::string operation_id;
    std::string category;
    perf::ProcessRole process_role = perf::ProcessRole::RuntimeHost;
    std::string stage;
    json::Value metadata;
    std::string event_id;
    std::chrono::steady_clock::time_point started;
    std::chrono::system_clock::time_point started_at;
    OperationContext context;
};

// The `operationKind` label of an operation kind. The recovery connects
// ("recover-process", "recover-listeners", "recover-error") are measured as
// "recovery", the one label the schema has for them; every other kind is its
// own label.
std::string_view operation_kind_label(std::string_view kind);

// Refuses a stage name that is no valid identifier.
Result<OperationStage> begin_operation_stage(const RuntimeOperation& operation, std::string_view stage);

// Makes the stage's one performance event and submits it.
void finish_operation_stage(const OperationStage& stage, perf::EventOutcome outcome);

// With an operation, a stage begun and finished at once (a refused name
// records nothing); without one, nothing.
void record_operation_stage(const RuntimeOperation* operation, std::string_view stage, perf::EventOutcome outcome);

// The flow ended successfully: the operation is released without a further event.
void complete_runtime_operation(RuntimeOperation& operation);

// Marks the operation finished; the first time, records "cleanup-after-error"
// with outcome "error". Releasing an operation that was not completed does this.
void abandon_runtime_operation(RuntimeOperation& operation);

// Hands the event to `capture` (null: the process's), which keeps or counts it
// without ever waiting; without a capture the event is dropped.
void submit_performance_event(perf::PerformanceEvent event, perf::PerformanceCapture* capture = nullptr);

// `proxyType` ("tun" or "proxy"), `proxyMode` and `killSwitch` of the state;
// an entry the gate refuses is left out.
json::Value build_settings_operation_metadata(const runtime_state::PersistedRuntimeState& state);

// ---- Operation labels --------------------------------------------------------

// The reason code of an operation label ("connect requested" gives
// "connect_requested"); labels match exactly, any other text gives
// "runtime_session_reset".
std::string_view runtime_operation_reason_code(std::string_view label);

// What a label asks of the traffic statistics: a "session_reset" observation
// under the label's reason code, taken at the sampler generation.
struct TrafficSessionReset {
    std::string kind = "session_reset";
    std::string reason_code;
    std::uint64_t sampler_generation = 0;
    bool operator==(const TrafficSessionReset&) const = default;
};
TrafficSessionReset session_reset_observation(std::string_view label, std::uint64_t sampler_generation);

// Why a runtime session begins or ends: resets the process's traffic session
// (the sampler stops, the sample cache forgets the session) and submits the
// "session_reset" observation under the label's reason code with the
// generation read after the reset.
void runtime_operation_label(std::string_view label);

// ---- State writes --------------------------------------------------------------

// After a labelled checked state write: a success adds nothing, the intent
// change ("__runtime_intent_changed__") sets `intent_changed`, any other
// failure T appends "<label>: T".
void collect_persist_failure(const Result<void>& written, std::string_view label, std::vector<std::string>& errors,
                             bool& intent_changed);

}  // namespace pyrrox::runtime_host_records
