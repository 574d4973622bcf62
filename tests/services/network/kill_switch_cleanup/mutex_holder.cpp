// Holds a named mutex of a simulated machine for a test, as another process of
// the same user: mutex_holder <machine root> <name> <SDDL> [abandon]. Writes
// "held" once it owns the mutex, then keeps it until its standard input ends;
// with "abandon" it ends at once without releasing, as a killed holder would.
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

#include "platform/named_mutex.h"
#include "platform/sim/machine_store.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: mutex_holder <machine root> <name> <SDDL> [abandon]\n");
        return 2;
    }
    pyrrox::platform::sim::set_machine_root(argv[1]);
    auto mutex = pyrrox::platform::create_mutex(argv[2], argv[3]);
    if (!mutex) {
        std::fprintf(stderr, "create failed: %s\n", mutex.error().c_str());
        return 1;
    }
    auto waited = mutex->wait(10000);
    if (!waited || *waited == pyrrox::platform::WaitOutcome::TimedOut) return 1;
    std::cout << "held" << std::endl;
    if (argc == 5) ::_exit(0);
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
