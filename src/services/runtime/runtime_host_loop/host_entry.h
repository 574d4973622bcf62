// The runtime host as the process runs it: the host's life (`runtime_host`)
// with this loop as its main loop, and the loop's operations on the machine.
// It stands above the host's flows and the services the loop reaches, so the
// whole table is put together here.
#pragma once

#include "services/runtime/runtime_host/runtime_host.h"
#include "services/runtime/runtime_host_loop/loop_ops.h"

namespace pyrrox::runtime_host_loop {

// The loop's operations on this machine. The program-rule publisher runs on
// its own thread "program-rule-publisher"; `publisher_running` keeps it to
// one per process.
RuntimeHostLoopOps runtime_host_loop_ops();

// The host's operations with this loop as its main loop.
runtime_host::RuntimeHostOps runtime_host_ops();

// The whole host for `--runtime-host`: performance capture set up for the
// role, then `runtime_host::run_runtime_host(runtime_host_ops())`.
Result<void> run_runtime_host();

}  // namespace pyrrox::runtime_host_loop
