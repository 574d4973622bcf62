// Relaunches itself through the machine's "runas" as the process entry does.
// The elevated copy writes the arguments it received, as JSON, to the file that
// PYRROX_PROBE_OUTPUT names.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/elevated_relaunch.h"
#include "services/state/runtime_host_presence/host_identity.h"

int main(int argc, char** argv) {
    auto admin = pyrrox::runtime_host_presence::is_running_as_admin();
    if (!admin) return 1;
    if (*admin) {
        const char* output = std::getenv("PYRROX_PROBE_OUTPUT");
        if (output == nullptr) return 1;
        std::vector<std::string> args(argv + 1, argv + argc);
        std::ofstream(std::string(output) + ".part") << nlohmann::json(args).dump();
        std::rename((std::string(output) + ".part").c_str(), output);
        return 0;
    }
    auto relaunched = pyrrox::app::relaunch_elevated();
    if (!relaunched) {
        std::fprintf(stderr, "%s\n", relaunched.error().c_str());
        return 1;
    }
    return 0;
}
