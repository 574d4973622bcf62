// The performance capture's outstanding-resource registry: every child
// process, task, timer or listener the process started and has not yet seen
// end, under a number of its own, with one outstanding count per kind. The
// kernel launch registers each kernel child here; the kernel stop marks it
// terminating, then terminated, which removes it and lowers the child count.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/guarded_value.h"
#include "foundation/perf/capture.h"

namespace pyrrox::perf {

enum class ResourceKind { ChildProcess, Task, Timer, Listener };

// 0 when registered; the stop moves a child to terminating, then terminated
// (final: the entry goes).
enum class ResourceState : std::uint8_t { Registered = 0, Terminating = 1, Terminated = 2 };

struct OutstandingResource {
    ResourceKind kind = ResourceKind::ChildProcess;
    ResourceState state = ResourceState::Registered;
    std::string name;             // "sing-box-<pid>" for a kernel child
    std::string executable_path;  // for a child process
    std::uint32_t pid = 0;        // for a child process
    std::int64_t registered_at_ms = 0;  // system clock, since the Unix epoch
};

using OutstandingResourceMap = std::map<std::uint64_t, OutstandingResource>;

// The process-wide registry; its mutex breaks for good when a holder fails
// while holding it.
GuardedValue<OutstandingResourceMap>& outstanding_resource_registry();

// The outstanding count of a kind (the child count is `child_outstanding_counter`).
OutstandingCounter& outstanding_counter(ResourceKind kind);

// Takes the next number (1, 2, ... for the process's life) and enters the
// resource under it, raising its kind's count. With the registry's mutex
// broken nothing is entered and nothing counted; the number still comes back.
std::uint64_t register_outstanding_resource(OutstandingResource resource);

// Sets the state of the entry under `id`. A final state removes the entry and
// lowers its kind's count (never below 0). No entry, or a broken mutex: nothing.
void update_tracked_resource_state(std::uint64_t id, ResourceState state);

// A copy of the entry under `id`, when there is one and the mutex is sound.
std::optional<OutstandingResource> find_outstanding_resource(std::uint64_t id);

}  // namespace pyrrox::perf
