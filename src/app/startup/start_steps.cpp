#include "app/startup/start_steps.h"

#include <string>

#include "foundation/perf/capture.h"
#include "foundation/uuid_v4.h"
#include "platform/clock.h"

namespace pyrrox::app::startup {
namespace {

std::string fresh_id() {
    auto id = uuid::random_v4();
    return id ? uuid::to_canonical_text(*id) : std::string();
}

// One operation id for every step of this process's start.
const std::string& start_operation_id() {
    static const std::string* id = new std::string("gui-start-" + fresh_id());
    return *id;
}

}  // namespace

StartStep::StartStep(std::string_view stage) : stage_(stage), began_(platform::now()) {}

void StartStep::finish() {
    if (finished_) return;
    finished_ = true;
    record_start_step(stage_, began_, platform::now());
}

void record_start_step(std::string_view stage, std::chrono::system_clock::time_point began,
                       std::chrono::system_clock::time_point ended) {
    if (perf::performance_capture() == nullptr) return;
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(ended - began).count();
    perf::Elapsed elapsed;
    if (took > 0) {
        elapsed.seconds = static_cast<std::uint64_t>(took / 1'000'000'000);
        elapsed.nanoseconds = static_cast<std::uint32_t>(took % 1'000'000'000);
    }
    const auto range = perf::timestamp_after_elapsed(began, elapsed);
    perf::PerformanceEvent event;
    event.event_id = fresh_id();
    event.operation_id = start_operation_id();
    event.process_role = perf::ProcessRole::Gui;
    event.category = std::string(kGuiStartCategory);
    event.stage = std::string(stage);
    event.started_at = range.started_at;
    event.finished_at = range.finished_at;
    event.duration_ms = range.duration_ms;
    perf::record_performance_event(std::move(event));
}

}  // namespace pyrrox::app::startup
