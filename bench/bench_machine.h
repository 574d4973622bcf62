// A temporary simulated machine for one benchmark program, from the product's
// own platform calls (no test support): its root under the temporary folder,
// named by the process id, removed at the end.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/sim/machine_store.h"

namespace pyrrox::bench {

class BenchMachine {
public:
    BenchMachine()
        : root_(std::filesystem::temp_directory_path() / ("pyrrox-bench-" + std::to_string(::getpid()))) {
        platform::sim::set_machine_root(root_);
        if (auto made = platform::sim::ensure_machine(); !made) throw std::runtime_error(made.error());
    }
    ~BenchMachine() {
        platform::sim::set_machine_root({});
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

}  // namespace pyrrox::bench
