// The runner's tests: the fixture runner input (a run from Off with a share
// link, its UUID and server address, a session token, a device id and a
// password planted) and services whose files stay in memory.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/runner/runner.h"
#include "services/diagnostics/sections/section_network.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_runner::testing {

inline constexpr const char* kPlantedUuid = "3f6b2c1e-8d4a-4b7e-9c2f-5a1d0e7b9c44";
inline constexpr const char* kPlantedHost = "edge-planted.example.net";
inline constexpr const char* kPlantedAddress = "203.0.113.77";
inline constexpr const char* kPlantedToken = "sess-9f8e7d6c5b4a39281706f5e4d3c2b1a0";
inline constexpr const char* kPlantedDeviceId = "device-7a6b5c4d3e2f1a0b";
inline constexpr const char* kPlantedPassword = "hunter2-planted";
// Every text of the fixture that no report file may hold, in either mode.
inline const std::vector<std::string> kPlantedSecrets = {"vless://",      kPlantedUuid,     kPlantedHost,
                                                         kPlantedAddress, kPlantedToken,    kPlantedDeviceId,
                                                         kPlantedPassword};

std::string fixture_path();
// The fixture as the probe reads it: parsed and folded.
json::Value fixture_document();
diagnostic_model::RunnerInput fixture_input(const json::Value& options_redaction = "default");
diagnostic_model::RunnerInput input_from(json::Value document);

// The API and node sections' network in these tests: the fixed table with the
// fixture's node host (whose lookup fails), an endpoint on loopback, a GET
// answering 404; no real lookup or request is made.
diagnostic_sections::SectionNetwork fixture_network();
// The standard services on `time` with that network.
RunnerServices fixture_services(pyrrox::testing::FakeTime& time);

// Files by full path; the folder is "/reports".
struct MemoryFiles {
    std::map<std::string, std::string> files;
};
RunnerServices memory_services(pyrrox::testing::FakeTime& time, MemoryFiles& files);

}  // namespace pyrrox::diagnostic_runner::testing
