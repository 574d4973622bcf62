// Drives the settings store from a separate process, as the GUI and the
// runtime host do, so tests can race saves and kill a process mid-save.
//   settings_probe save <expected revision> [proxy|tun]
//   settings_probe hold-and-die      take the transaction mutex, then die holding it
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/named_mutex.h"
#include "services/common/settings/settings_store.h"

using namespace pyrrox;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "save" && argc >= 3) {
        settings::SettingsPatch patch;
        if (argc >= 4) patch.proxy_type = std::string(argv[3]) == "proxy" ? settings::ProxyType::Proxy : settings::ProxyType::Tun;
        auto saved = settings::save_settings_snapshot(std::stoull(argv[2]), std::move(patch));
        if (!saved) {
            std::printf("error: %s\n", saved.error().c_str());
            return 1;
        }
        std::printf("%s\n", saved->serialize().c_str());
        return 0;
    }
    if (mode == "hold-and-die") {
        auto name = settings::settings_transaction_mutex_name();
        if (!name) return 1;
        auto mutex = platform::create_mutex(name->name, name->security_descriptor);
        if (!mutex || !mutex->wait(1000)) return 1;
        std::raise(SIGKILL);
    }
    return 2;
}
