#include "services/program_routing/hot_status.h"

#include "platform/known_folders.h"

namespace pyrrox::program_routing {

json::Value build_hot_status(const runtime_state::PersistedRuntimeState&) {
    auto limited = [](const std::string& error) { return json::Value{{"status", "limited"}, {"error", error}}; };
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!roaming) return limited("program_rules_config_directory_unavailable");
    auto journal = *roaming / "pyrrox-desktop" / "program-routing" / "hot-publication.json";
    if (!platform::file_metadata(journal)) {
        return json::Value{{"status", "unavailable"}, {"evidence", "no-current-hot-publication"}};
    }
    return limited("program routing status is not available in this build");
}

}  // namespace pyrrox::program_routing
