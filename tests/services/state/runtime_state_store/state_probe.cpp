// Drives the runtime state store from a separate process, as the GUI and the
// runtime host do.
//   state_probe hold <ready file> <release file>   take the lock file, mark it, hold it until the release file appears
//   state_probe stage <count>                      stage <count> intents, one revision each
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "services/state/runtime_state_store/state_loader.h"

using namespace pyrrox;
using namespace pyrrox::runtime_state_store;

namespace {

int hold(const std::string& ready, const std::string& release) {
    auto paths = runtime_state_paths();
    if (!paths || !create_runtime_state_dir(*paths)) return 1;
    auto lock = lock_runtime_state(paths->lock);
    if (!lock) {
        std::printf("error: %s\n", lock.error().c_str());
        return 1;
    }
    std::ofstream(ready) << "held";
    while (!std::filesystem::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

int stage(int count) {
    for (int i = 0; i < count; ++i) {
        auto staged = update_runtime_state([](LockedRuntimeState& state) -> Result<void> {
            RuntimeIntentV2 intent = state.files().intent;
            auto revision = next_intent_revision(intent.revision);
            if (!revision) return revision.failure();
            intent.revision = *revision;
            intent.desired_running = !intent.desired_running;
            return write_runtime_intent(state.paths().intent, intent);
        });
        if (!staged) {
            std::printf("error: %s\n", staged.error().c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "hold" && argc == 4) return hold(argv[2], argv[3]);
    if (mode == "stage" && argc == 3) return stage(std::stoi(argv[2]));
    return 2;
}
