#include "services/runtime_host/runtime_host.h"

#include "foundation/not_built.h"
#include "foundation/perf/capture.h"

namespace pyrrox::runtime_host {

Result<void> run_runtime_host() {
    perf::init_performance_capture(perf::ProcessRole::RuntimeHost);
    auto outcome = Result<void>(not_built("the runtime host role"));
    perf::flush_performance_capture();
    return outcome;
}

}  // namespace pyrrox::runtime_host
