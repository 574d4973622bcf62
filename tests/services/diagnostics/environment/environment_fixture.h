// A resource folder for the environment section: the fake kernel copied in as
// "sing-box.exe" with its "version" behaviour, the other four resource files,
// and a manifest naming the copy's SHA-256; the running program placed in an
// empty folder of its own, so only the resource folder is found.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "services/diagnostics/environment/environment_section.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_environment::testing {

namespace fs = std::filesystem;

// Builds a complete resource folder on disk and hands out the arguments that make the environment
// section look there. The constructor copies the kernel before anything else, because the digest
// in the default manifest is taken from that copy. Later calls to behave or write_manifest replace
// one file each, so a test starts from a matching set and spoils a single part of it.
// version_check then runs the whole section and returns the kernel version row, while kernel_ran
// looks for a marker file beside the copy.
inline std::string file_text(const fs::path& path) {
    // Binary mode keeps line endings as they are, which the kernel's digest depends on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct EnvironmentFolder {
    pyrrox::testing::TempDir resources;
    pyrrox::testing::TempDir elsewhere;  // holds the running program only

    explicit EnvironmentFolder(const std::string& kernel_name = "sing-box.exe") {
        fs::copy_file(pyrrox::testing::helper_executable("fake_kernel"), kernel_path(kernel_name));
        for (const char* name : {"sing-box-LICENSE", "sing-box-rule-set-version.json", "routing-rules.json"}) {
            write_file(resources.path() / name, "{}");
        }
        // Has to be set before behave and digest, which both derive their paths from it.
        kernel = kernel_path(kernel_name);
        behave("print sing-box version 1.14.0\\n\\nEnvironment: test");
        write_manifest(nested_manifest("1.14.0", digest()));
    }

    fs::path kernel_path(const std::string& name) const { return resources.path() / name; }
    std::string digest() const { return sha256_hex(file_text(kernel)); }
    // The text goes into a file beside the copy, so the kernel's own bytes and SHA-256 stay the
    // same and a manifest written earlier still matches.
    void behave(const std::string& behaviour) const {
        write_file(kernel.string() + ".behaviour", "version " + behaviour + "\n");
    }
    void write_manifest(const std::string& text) const { write_file(resources.path() / "sing-box-version.json", text); }
    bool kernel_ran() const { return fs::exists(kernel.string() + ".ran"); }

    // The asset key stays sing-box.exe even when the fixture was built with another kernel name.
    static std::string nested_manifest(const std::string& version, const std::string& sha256) {
        return R"({"version": ")" + version + R"(", "assets": {"sing-box.exe": {"sha256": ")" + sha256 + R"("}}})";
    }

    diagnostic_model::RunnerInput input() const {
        diagnostic_model::RunnerInput input;
        input.app_version = "2.4.0";
        input.platform = "windows";
        input.resource_dir = resources.path().string();
        return input;
    }

    EnvironmentCalls calls() const {
        EnvironmentCalls calls;
        calls.executable = elsewhere.path() / "pyrrox.exe";
        return calls;
    }

    // A section of another size gives a default result after the failed expectation, so index 7 is
    // not read out of range.
    diagnostic_model::DiagnosticCheckResult version_check() const {
        const auto section = build_environment_section(input(), calls());
        EXPECT_EQ(section.items.size(), 9u);
        return section.items.size() == 9 ? section.items[7] : diagnostic_model::DiagnosticCheckResult{};
    }

    fs::path kernel;
};

}  // namespace pyrrox::diagnostic_environment::testing
