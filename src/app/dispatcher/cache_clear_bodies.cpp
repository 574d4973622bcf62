#include "app/dispatcher/cache_clear_bodies.h"

#include <optional>
#include <string>
#include <variant>

#include "foundation/json/enumeration.h"
#include "services/cache_clear/operation/confirm_dialog.h"
#include "services/cache_clear/operation/start_worker.h"
#include "services/gui/app_context/app_context.h"

namespace pyrrox::app::dispatcher {
namespace {

namespace operation = cache_clear_operation;

std::optional<std::uint64_t> main_window_owner(platform::DesktopShell& shell) {
    const std::string_view main = app_context::kMainWindowLabel;
    if (!shell.window_exists(main)) return std::nullopt;
    auto handle = shell.native_handle(main);
    if (!handle) return std::nullopt;
    return *handle;
}

}  // namespace

cache_clear_operation::CacheClearApp cache_clear_app_of(commands::AppHandle& app) {
    return {app.shell, app.states.get_shared<session_store::SessionState>(),
            app.states.get_shared<kernel_process::KernelProcessState>()};
}

Result<std::string> clear_cache_and_relaunch_body(CommandCall& call) {
    auto source = json::identify_variant<cache_clear::CacheClearSource>(std::get<std::string>(call.args.at(0)));
    if (!source) return fail(std::move(source).failure().text());
    const auto* flag = std::get_if<bool>(&call.args.at(1));
    auto started = operation::start_cache_clear_worker(cache_clear_app_of(call.app), *source, flag && *flag);
    if (!started) return std::move(started).failure();
    return started->serialize();
}

Result<std::string> choose_cache_clear_options_body(CommandCall& call) {
    std::string language = std::get<std::string>(call.args.at(0));
    const auto* flag = std::get_if<bool>(&call.args.at(1));
    const bool also_clear_default = flag && *flag;
    const auto owner = main_window_owner(call.app.shell);
    auto joined = call.app.blocking
                      .spawn([owner, language = std::move(language), also_clear_default] {
                          return operation::confirm_cache_clear_dialog(owner, language, also_clear_default);
                      })
                      .join();
    if (!joined || !*joined) return fail_code(operation::kCacheClearChoiceUnavailable);
    switch (**joined) {
        case operation::CacheClearChoice::AlsoClear: return std::string("true");
        case operation::CacheClearChoice::Keep: return std::string("false");
        case operation::CacheClearChoice::Cancelled: break;
    }
    return std::string("null");
}

}  // namespace pyrrox::app::dispatcher
