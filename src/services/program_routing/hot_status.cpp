/*
 * Reports a limited status with the error when the routing folder cannot be resolved, unavailable
 * when the second control path has no readable metadata, and limited again otherwise; the runtime
 * state passed in is not read.
 */
#include "services/program_routing/hot_status.h"

#include "platform/files.h"
#include "services/program_routing/store.h"

namespace pyrrox::program_routing {

json::Value build_hot_status(const runtime_state::PersistedRuntimeState&) {
    auto limited = [](const std::string& error) { return json::Value{{"status", "limited"}, {"error", error}}; };
    auto dir = resolve_program_routing_dir();
    if (!dir) return limited(dir.error());
    const Path journal = join_program_routing_control_paths(*dir)[1];
    if (!platform::file_metadata(journal)) {
        return json::Value{{"status", "unavailable"}, {"evidence", "no-current-hot-publication"}};
    }
    return limited("program routing status is not available in this build");
}

}  // namespace pyrrox::program_routing
