// Loads the desktop shell module. GTK and WebKitGTK bring some 170 shared
// libraries whose loading costs every process start a noticeable time; only a
// process that opens windows loads them, through this module.
#include "platform/desktop_shell_module.h"

#include <dlfcn.h>

#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/test_switches.h"
#include "platform/threads.h"

namespace pyrrox::platform {

Result<void> relaunch_application() {
    auto executable = current_executable_path();
    if (!executable) return executable.failure();
    auto command_line = process_command_line();
    if (!command_line) return command_line.failure();
    LaunchRequest request;
    request.executable = *executable;
    if (!command_line->empty()) {
        request.arguments =
            without_test_switches(std::vector<std::string>(command_line->begin() + 1, command_line->end()));
    }
    // The new process must become the first instance, not hand itself to this
    // ending one: the key is given up before it starts, and taken back when
    // it did not start.
    release_process_single_instance();
    auto launched = launch_detached(request);
    if (!launched) {
        reclaim_process_single_instance();
        return launched.failure();
    }
    return success();
}

Result<std::unique_ptr<DesktopShell>> open_desktop_shell(const DesktopShellOptions& options, const Path& module) {
    if (options.test_automation && !test_automation_built()) {
        return fail("test automation is not available in this build");
    }
    // Loaded once for the process: GTK's types cannot be unloaded.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return fail("the desktop shell module cannot be loaded: " + std::string(why ? why : module.string()));
    }
    auto entry = reinterpret_cast<DesktopShellEntry>(::dlsym(handle, kDesktopShellEntry));
    if (!entry) return fail("the desktop shell module " + module.string() + " does not fit this build");
    DesktopShellHost host;
    host.name_thread = &set_current_thread_name;
    host.relaunch = relaunch_application;
    std::string failure;
    DesktopShell* shell = entry(options, host, failure);
    if (!shell) return fail(failure);
    return std::unique_ptr<DesktopShell>(shell);
}

Result<std::unique_ptr<DesktopShell>> open_desktop_shell(const DesktopShellOptions& options) {
    auto executable = current_executable_path();
    if (!executable) return executable.failure();
    Path folder = executable->parent_path();
    if (auto final = final_path(*executable); final) folder = final->parent_path();
    return open_desktop_shell(options, folder / kDesktopShellModuleFile);
}

}  // namespace pyrrox::platform
