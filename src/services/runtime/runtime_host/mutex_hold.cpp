#include "services/runtime/runtime_host/mutex_hold.h"

#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_mutex.h"

namespace pyrrox::runtime_host {

Result<std::shared_ptr<void>> hold_runtime_host_mutex(std::string_view logical_name, std::chrono::milliseconds timeout,
                                                      std::string_view label) {
    namespace presence = runtime_host_presence;
    auto sid = presence::current_user_sid_string();
    if (!sid) return sid.failure();
    auto acquired = presence::acquire_runtime_host_mutex(logical_name, *sid, timeout, label);
    if (!acquired) return acquired.failure();
    if (!*acquired) return std::shared_ptr<void>();
    auto guard = std::make_shared<presence::RuntimeHostMutexGuard>(std::move(**acquired));
    return std::shared_ptr<void>(guard.get(),
                                 [guard](void*) mutable { presence::release_runtime_host_mutex(std::move(*guard)); });
}

}  // namespace pyrrox::runtime_host
