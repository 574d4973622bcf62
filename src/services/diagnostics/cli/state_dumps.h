// The data of "routes" and "base-dns": the persisted runtime state's parts and
// the machine's native network snapshot, read once per run.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "services/network/windows_native/native_network_state.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_cli {

// The state the dumps show: the loaded one, or the default one beside the
// load's failure text (which the dumps report, never hide).
struct DumpedState {
    runtime_state::PersistedRuntimeState state;
    std::optional<std::string> load_error;

    static DumpedState from(Result<runtime_state::PersistedRuntimeState> loaded);
};

inline constexpr const char* kStateNotLoadedMessage = "runtime state could not be loaded; the default state is shown";

// The phase word the window would show for the state.
std::string runtime_ui_phase_word(const runtime_state::PersistedRuntimeState& state);

// The snapshot's value, or {"source": "nativeWindowsApi", "error": text} when
// it could not be collected or written.
json::Value system_snapshot_value(Result<windows_native::NativeNetworkState> measured);

json::Value routes_data(const DumpedState& dumped, const std::string& generated_at, json::Value system_snapshot);
json::Value base_dns_data(const DumpedState& dumped, const std::string& generated_at);

}  // namespace pyrrox::diagnostic_cli
