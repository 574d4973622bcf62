// Stands in for this program's elevated recovery child: started through the
// machine's runas, it reads what to do from "recovery-probe.json" in the
// machine folder ({"exitCode": n, "delayMs": m}), waits that long in real time
// and exits with that code. The arguments it received are in the shell's journal.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

int main() {
    const char* root = std::getenv("PYRROX_SIM_ROOT");
    if (root == nullptr) return 90;
    std::ifstream file(std::string(root) + "/recovery-probe.json");
    auto plan = nlohmann::json::parse(file, nullptr, false);
    if (plan.is_discarded() || !plan.is_object()) return 91;
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.value("delayMs", 0)));
    return plan.value("exitCode", 0);
}
