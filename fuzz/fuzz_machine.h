// A simulated machine in a temporary folder for the whole fuzzing run, for
// readers that reach the machine (DPAPI keys, folders). Removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "platform/sim/machine_store.h"

namespace pyrrox::fuzz {

class FuzzMachine {
public:
    FuzzMachine() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pyrrox-fuzz-XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder for the simulated machine");
        dir_ = pattern;
        platform::sim::set_machine_root(dir_ / "machine");
        require(static_cast<bool>(platform::sim::ensure_machine()), "the simulated machine is set up");
    }
    ~FuzzMachine() {
        platform::sim::set_machine_root({});
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path dir_;
};

inline void use_machine() { static FuzzMachine machine; }

}  // namespace pyrrox::fuzz
