#include "services/runtime_host/runtime_host.h"

#include "foundation/not_built.h"

namespace pyrrox::runtime_host {

Result<void> run_runtime_host() { return not_built("the runtime host role"); }

}  // namespace pyrrox::runtime_host
