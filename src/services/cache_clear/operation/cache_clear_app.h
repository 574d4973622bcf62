// The application as a cache-clear operation takes it: the desktop shell
// (events, windows) and the two managed states its worker changes.
#pragma once

#include <memory>

#include "platform/desktop_shell.h"
#include "services/account/session_store/session_state.h"
#include "services/kernel/kernel_process/kernel_process_state.h"

namespace pyrrox::cache_clear_operation {

struct CacheClearApp {
    platform::DesktopShell& shell;
    std::shared_ptr<session_store::SessionState> session;
    std::shared_ptr<kernel_process::KernelProcessState> kernel;
};

}  // namespace pyrrox::cache_clear_operation
