#include "services/kernel/kernel_process/kernel_config_files.h"

#include "foundation/app_paths.h"
#include "foundation/json/text_reader.h"
#include "platform/known_folders.h"
#include "services/kernel/kernel_process/launch_tun_name.h"

namespace pyrrox::kernel_process {

Result<platform::Path> kernel_config_paths() {
    auto located = app_paths::kernel_config_file();
    if (!located) return located.failure();
    const platform::Path current = *located;
    if (platform::file_metadata(current)) return current;
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    if (!roaming) return fail("config directory not available");
    platform::Path legacy =
        *roaming / app_paths::kLegacyClientFolder / kLegacyKernelConfigFolder / kLegacyKernelConfigFileName;
    if (platform::file_metadata(legacy)) return legacy;
    return current;
}

Result<std::optional<json::Value>> read_kernel_json_file(const platform::Path& path) {
    if (!platform::file_metadata(path)) return std::optional<json::Value>();
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto text = platform::read_up_to(*file, kKernelConfigReadLimit + 1);
    if (!text) return text.failure();
    if (text->size() > kKernelConfigReadLimit) {
        return fail(Errc::too_large, path.string() + " is larger than the limit of " +
                                         std::to_string(kKernelConfigReadLimit) + " bytes");
    }
    auto document = json::parse(*text);
    if (!document) return document.failure().to_error();
    return std::optional<json::Value>(std::move(document).value());
}

Result<std::string> read_tun_interface_name() {
    auto path = kernel_config_paths();
    if (!path) return path.failure();
    auto document = read_kernel_json_file(*path);
    if (!document) return document.failure();
    if (!*document) return std::string(kDefaultTunName);
    return tun_interface_name_in(**document).value_or(std::string(kDefaultTunName));
}

std::optional<std::string> tun_interface_name_in(const json::Value& document) {
    if (!document.is_object()) return std::nullopt;
    auto inbounds = document.find("inbounds");
    if (inbounds == document.end() || !inbounds->is_array()) return std::nullopt;
    for (const auto& inbound : *inbounds) {
        if (!inbound.is_object()) continue;
        auto tag = inbound.find("tag");
        if (tag == inbound.end() || !tag->is_string() || tag->get_ref<const std::string&>() != "tun-in") continue;
        auto settings = inbound.find("settings");
        if (settings != inbound.end() && settings->is_object()) {
            auto name = settings->find("name");
            if (name != settings->end() && name->is_string()) return name->get<std::string>();
        }
        auto name = inbound.find("interface_name");
        if (name != inbound.end() && name->is_string()) return name->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace pyrrox::kernel_process
