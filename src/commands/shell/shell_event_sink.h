// The desktop shell as the sink of application-wide events: startup recovery
// and the runtime commands tell every window of the application through it.
#pragma once

#include "platform/desktop_shell.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"

namespace pyrrox::commands {

class ShellEventSink final : public startup_recovery_run::ApplicationEventSink {
public:
    explicit ShellEventSink(platform::DesktopShell& shell) : shell_(shell) {}
    Result<void> emit(std::string_view event, std::string_view payload) override {
        return shell_.emit(event, payload);
    }

private:
    platform::DesktopShell& shell_;
};

}  // namespace pyrrox::commands
