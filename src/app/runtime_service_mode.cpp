#include "app/runtime_service_mode.h"

#include <optional>

#include "vocabulary/text.h"
#include "vocabulary/utf16.h"
#include "platform/service_control.h"

namespace pyrrox::app {
namespace {

constexpr std::string_view kNameSwitch = "--runtime-service-name";

// The name as the dispatcher and the handler registration take it: NUL-terminated
// UTF-16, refused when it holds a NUL before its end.
std::optional<std::u16string> terminated_name(const std::string& name) {
    std::u16string wide = utf16::from_utf8(name);
    if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
    if (wide.find(u'\0') != std::u16string::npos) return std::nullopt;
    return wide;  // c_str() supplies the terminating NUL
}

}  // namespace

std::string resolve_runtime_service_name(const std::vector<std::string>& raw_args) {
    std::vector<std::string> args;
    for (const auto& a : raw_args) args.push_back(utf16::to_utf8(utf16::from_utf8(a)));

    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == kNameSwitch) {
            if (i + 1 >= args.size()) break;
            std::string_view value = text::trim(args[i + 1]);
            ++i;
            if (!value.empty()) return std::string(value);
        } else if (text::starts_with(args[i], std::string(kNameSwitch) + "=")) {
            std::string_view value = text::trim(std::string_view(args[i]).substr(kNameSwitch.size() + 1));
            if (!value.empty()) return std::string(value);
        }
    }
    for (const auto& a : args) {
        if (text::equals_ascii_ci(a, "PyrroxRuntime")) return "PyrroxRuntime";
        if (text::equals_ascii_ci(a, "ZarodeDUVRuntime")) return "ZarodeDUVRuntime";
    }
    return kDefaultRuntimeServiceName;
}

std::uint32_t runtime_service_control_handler(std::uint32_t control, std::uint32_t, void*, void*) {
    switch (control) {
        case platform::scm::kControlStop:
        case platform::scm::kControlInterrogate:
        case platform::scm::kControlShutdown:
            return platform::scm::kNoError;
        default:
            return platform::scm::kErrorCallNotImplemented;
    }
}

void runtime_service_main(std::uint32_t argc, char16_t** argv) {
    std::vector<std::string> args;
    for (std::uint32_t i = 0; i < argc; ++i) args.push_back(utf16::to_utf8(argv[i]));
    auto name = terminated_name(resolve_runtime_service_name(args));
    if (!name) return;
    static int context_token = 0;  // the handler ignores it, but it must not be null
    platform::scm::StatusHandle handle =
        platform::scm::register_service_ctrl_handler_ex(name->c_str(), runtime_service_control_handler, &context_token);
    if (handle == nullptr) return;
    platform::scm::ServiceStatus status;
    status.service_type = platform::scm::kServiceWin32OwnProcess;
    status.current_state = platform::scm::kServiceStopped;
    (void)platform::scm::set_service_status(handle, status);
}

Result<void> run_runtime_service_mode(const std::vector<std::string>& args) {
    auto name = terminated_name(resolve_runtime_service_name(args));
    if (!name) return fail("runtime service name contains a NUL character");
    platform::scm::ServiceTableEntry table[] = {{name->c_str(), runtime_service_main}, {nullptr, nullptr}};
    return platform::scm::start_service_ctrl_dispatcher(table);
}

}  // namespace pyrrox::app
