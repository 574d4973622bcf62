// The content step: moves the accepted program-rule content into the running
// kernel through the journal's two rule sets ("B" blocked, "P" proxy). One call
// does at most one thing: record the launch content as applied, record a new
// target of unchanged content as applied, start a publication of changed
// content in three stages, publish the next stage, or confirm a finished
// publication. It changes nothing while either slot waits for the kernel to
// revalidate it, so the kernel always holds one stage's rule sets before the
// next stage replaces one of them.
#pragma once

#include <functional>

#include "foundation/clock.h"
#include "services/program_routing/rules/journal.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing_hot {

// One step for the pass journal `pass` (which names the expected instance and
// context revision). The frozen policy is read and compiled before any lock;
// the change is made on the journal re-read under the store locks, and the
// "content-load" observation ("stage-published" or "whole-confirmed") is
// queued after they are released. Success also when there was nothing to do.
// "program_rules_initial_content_unavailable" when nothing is applied, active
// or queued and the accepted target cannot be compiled;
// "program_rules_saved_version_unavailable" when `queued` changed between the
// compile and the lock; the reads', compile's, lock's and write's codes
// otherwise. A failure leaves the stored journal as it was. `before_lock`
// runs between the compile and the lock (tests change the journal there).
Result<void> publish_content_step(const program_routing::Path& dir, const program_routing::Journal& pass,
                                  Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper(),
                                  const std::function<void()>& before_lock = {});

}  // namespace pyrrox::program_routing_hot
