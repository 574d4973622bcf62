// What another program of the user can leave where the client keeps a state
// file it must read: a named pipe (a read of it would wait for a writer) and
// a 500 MB file (far past any reader's cap; sparse, so it costs no disk).
// Each is planted at a path that must be free.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pyrrox::testing {

struct DamagedFile {
    std::string name;
    std::function<void(const std::filesystem::path&)> plant;
    std::filesystem::file_type type;  // what stands at the path once planted
};

inline constexpr std::uintmax_t kOversizedStateBytes = 500ULL * 1024 * 1024;

inline std::vector<DamagedFile> damaged_state_files() {
    return {
        {"a named pipe", [](const std::filesystem::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"a 500 MB file",
         [](const std::filesystem::path& at) {
             std::ofstream(at, std::ios::binary) << "{";
             std::filesystem::resize_file(at, kOversizedStateBytes);
         },
         std::filesystem::file_type::regular},
    };
}

}  // namespace pyrrox::testing
