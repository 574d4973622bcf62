/*
 * Tracks resources by id in one locked map and keeps an outstanding count per kind. Registering
 * inserts an entry and raises its kind's count; the Terminated state erases the entry and lowers
 * it, while other states are just stored.
 */
#include "foundation/perf/outstanding_resources.h"

#include <atomic>

namespace pyrrox::perf {

namespace {

bool is_final(ResourceState state) { return state == ResourceState::Terminated; }

std::atomic<std::uint64_t>& next_resource_id() {
    static std::atomic<std::uint64_t> next{1};
    return next;
}

}  // namespace

GuardedValue<OutstandingResourceMap>& outstanding_resource_registry() {
    static GuardedValue<OutstandingResourceMap> registry;
    return registry;
}

OutstandingCounter& outstanding_counter(ResourceKind kind) {
    static OutstandingCounter tasks, timers, listeners;
    switch (kind) {
        case ResourceKind::ChildProcess: return child_outstanding_counter();
        case ResourceKind::Task: return tasks;
        case ResourceKind::Timer: return timers;
        case ResourceKind::Listener: return listeners;
    }
    return child_outstanding_counter();
}

std::uint64_t register_outstanding_resource(OutstandingResource resource) {
    // Drawn before locking, so a failed lock still yields a unique id, though one with no entry or
    // count behind it.
    const std::uint64_t id = next_resource_id().fetch_add(1, std::memory_order_acq_rel);
    auto registry = outstanding_resource_registry().lock();
    if (!registry) return id;
    // Read before the resource is moved into the map.
    const ResourceKind kind = resource.kind;
    (*registry)->insert_or_assign(id, std::move(resource));
    outstanding_counter(kind).add();
    return id;
}

void update_tracked_resource_state(std::uint64_t id, ResourceState state) {
    std::optional<ResourceKind> removed;
    {
        auto registry = outstanding_resource_registry().lock();
        if (!registry) return;
        auto entry = (*registry)->find(id);
        // A repeated Terminated report ends here, so the count is not lowered twice.
        if (entry == (*registry)->end()) return;
        entry->second.state = state;
        if (!is_final(state)) return;
        // Copied out before the erase invalidates the entry.
        removed = entry->second.kind;
        (*registry)->erase(entry);
    }
    outstanding_counter(*removed).subtract();
}

std::optional<OutstandingResource> find_outstanding_resource(std::uint64_t id) {
    auto registry = outstanding_resource_registry().lock();
    if (!registry) return std::nullopt;
    auto entry = (*registry)->find(id);
    if (entry == (*registry)->end()) return std::nullopt;
    // Returns a copy, because the entry may change once the lock is released.
    return entry->second;
}

}  // namespace pyrrox::perf
