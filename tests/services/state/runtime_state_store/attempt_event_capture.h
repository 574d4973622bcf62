// What manual diagnostics would receive while a test runs: every event the
// runtime emits to it (the trace's "runtime.attempt" copies and the runtime's
// other diagnostic events), kept in order. A recording session double stands
// behind the manual-diagnostics seam while the capture lives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"
#include "support/manual_diagnostics_double.h"

namespace pyrrox::runtime_state_store::testing_support {

using CapturedEvent = pyrrox::testing::EmittedManualEvent;

class AttemptEventCapture {
public:
    AttemptEventCapture() = default;
    AttemptEventCapture(const AttemptEventCapture&) = delete;
    AttemptEventCapture& operator=(const AttemptEventCapture&) = delete;

    void clear() { events.clear(); }

    // "<stage>:<status>" of every traced event, in order.
    std::vector<std::string> trace_stages() const {
        std::vector<std::string> stages;
        for (const auto& e : events) {
            if (e.key == "runtime.attempt") {
                stages.push_back(e.details["event"]["stage"].get<std::string>() + ":" +
                                 e.details["event"]["status"].get<std::string>());
            }
        }
        return stages;
    }
    // The details of the first event of `key`; null when there is none.
    const json::Value* first(std::string_view key) const {
        for (const auto& e : events) {
            if (e.key == key) return &e.details;
        }
        return nullptr;
    }
    // The first traced event (its value form) of `stage`; null when there is none.
    const json::Value* trace_event(std::string_view stage) const {
        for (const auto& e : events) {
            if (e.key == "runtime.attempt" && e.details["event"]["stage"] == stage) return &e.details["event"];
        }
        return nullptr;
    }

private:
    pyrrox::testing::ManualDiagnosticsDoubleScope session_;

public:
    std::vector<CapturedEvent>& events = session_->events;
};

}  // namespace pyrrox::runtime_state_store::testing_support
