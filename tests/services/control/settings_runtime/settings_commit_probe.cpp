// Commits one settings revision into the runtime intent from a process of its
// own, as a second GUI would.
//   settings_commit_probe <revision> <tun|proxy> <global|rule>
// Exits 0 when the commit left no pending record, 1 (printing the records) otherwise.
#include <cstdio>
#include <memory>
#include <string>

#include "services/control/settings_runtime/settings_outbox.h"
#include "support/manual_diagnostics_double.h"

using namespace pyrrox;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    settings::SettingsSnapshot snapshot;
    snapshot.revision = std::stoull(argv[1]);
    snapshot.settings.proxy_type = std::string(argv[2]) == "tun" ? runtime_state::ProxyType::Tun
                                                                  : runtime_state::ProxyType::Proxy;
    snapshot.settings.proxy_mode = std::string(argv[3]) == "rule" ? runtime_state::ProxyMode::Rule
                                                                   : runtime_state::ProxyMode::Global;
    testing::ManualDiagnosticsDoubleScope diagnostics;
    auto ops = settings_runtime::SettingsRuntimeOps::real();
    ops.start_thread = [](std::string, std::function<void()>) -> Result<void> { return fail("no wake in the probe"); };
    settings_runtime::commit_settings_runtime_intent(snapshot, std::make_shared<settings_runtime::SettingsRuntimeOutbox>(),
                                                     ops);
    auto lock = diagnostics->lock();
    for (const auto& event : diagnostics->events) std::printf("%s\n", event.details.dump().c_str());
    return diagnostics->events.empty() ? 0 : 1;
}
