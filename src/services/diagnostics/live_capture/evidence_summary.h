// The capture's one report of what it has seen, "manual-routing-observation-v1":
// its state, both sources, the row budget, the limitations met and the
// retained rows as "flows", with the sentences that say what they prove.
#pragma once

#include "foundation/json/value.h"
#include "services/kernel/live_capture/capture_state.h"

namespace pyrrox::diagnostic_live_capture {

using kernel_live_capture::LiveCapture;
using kernel_live_capture::LiveCaptureState;

// The summary of one moment of the state; the caller holds the capture lock.
json::Value summarize_kernel_live_evidence(const LiveCaptureState& state);

// The summary under the capture lock, then "captureId" and "sampleRevision"
// read after the lock. Never fails.
json::Value snapshot_kernel_live_evidence(LiveCapture& capture);

}  // namespace pyrrox::diagnostic_live_capture
