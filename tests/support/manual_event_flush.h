// Waiting for the manual-diagnostics event writer to have written all that
// was queued: one flush gives up after 5 s, and a slow disk may take longer
// to write what a held writer let pile up (each event rewrites the whole
// session file). The writer goes on meanwhile, so a later flush waits for
// the rest.
#pragma once

#include "services/recording/manual_diagnostics/event_writer.h"
#include "vocabulary/result.h"

namespace pyrrox::testing {

// Flushes until one succeeds, `flushes` times at most; the last outcome.
inline Result<void> flush_manual_events_fully(int flushes = 10) {
    Result<void> flushed = fail("not flushed");
    for (int attempt = 0; attempt < flushes && !flushed; ++attempt) {
        flushed = manual_diagnostics::store::flush_manual_diagnostic_events();
    }
    return flushed;
}

}  // namespace pyrrox::testing
