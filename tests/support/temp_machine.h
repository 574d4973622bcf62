// A temporary simulated machine for one test: its own root folder, used by this
// process and handed to every child process the test starts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace pyrrox::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const platform::Path& path() const { return path_; }

private:
    platform::Path path_;
};

class TempMachine {
public:
    TempMachine();
    ~TempMachine();

    const platform::Path& root() const { return root_; }
    platform::Path roaming_app_data() const;
    nlohmann::json store(const std::string& name) const;
    void set(const std::string& member, const nlohmann::json& value);

    // Environments for child processes: a plain (not elevated) process, and one
    // the machine treats as elevated.
    Environment environment() const;
    Environment elevated_environment() const;

private:
    TempDir dir_;
    platform::Path root_;
};

// This process elevated on `machine` for as long as the scope lasts.
class ElevatedHere {
public:
    explicit ElevatedHere(const TempMachine& machine);
    ~ElevatedHere();
    ElevatedHere(const ElevatedHere&) = delete;
    ElevatedHere& operator=(const ElevatedHere&) = delete;
};

}  // namespace pyrrox::testing
