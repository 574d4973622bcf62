#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::operation_gate {
namespace {

struct GateRecord {
    std::mutex mutex;
    DiagnosticsOperationGate gate;
};

// Never destroyed: threads nobody joins may still take the gate while the
// process ends.
GateRecord& gate_record() {
    static GateRecord* record = new GateRecord();
    return *record;
}

}  // namespace

LockedOperationGate lock_diagnostics_operation_gate() {
    GateRecord& record = gate_record();
    return LockedOperationGate(std::unique_lock(record.mutex), record.gate);
}

}  // namespace pyrrox::operation_gate
