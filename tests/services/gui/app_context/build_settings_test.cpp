// The configure-time checks of the outside addresses and the validation
// target labels (cmake/build_settings.cmake),
// run as a CMake script with one setting replaced: a value of the wrong form
// fails the configuration, naming the setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/processes.h"

namespace pyrrox::app_context {
namespace {

// A value of the build tree's CMake cache (beside the built executable).
std::string cache_value(const std::string& name) {
    const auto cache = std::filesystem::path(testing::pyrrox_executable()).parent_path() / "CMakeCache.txt";
    std::ifstream in(cache);
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(':');
        const std::size_t equals = line.find('=');
        if (colon != std::string::npos && equals != std::string::npos && line.compare(0, colon, name) == 0 &&
            colon == name.size()) {
            return line.substr(equals + 1);
        }
    }
    ADD_FAILURE() << name << " not found in " << cache;
    return {};
}

testing::ProcessResult run_checks(const std::vector<std::string>& definitions) {
    std::vector<std::string> args = definitions;
    args.push_back("-P");
    args.push_back(cache_value("pyrrox_SOURCE_DIR") + "/cmake/build_settings.cmake");
    return testing::run_process(cache_value("CMAKE_COMMAND"), args, {});
}

TEST(BuildSettings, DefaultsAndWellFormedAddressesPass) {
    for (const std::vector<std::string>& definitions : std::vector<std::vector<std::string>>{
             {},
             {"-DPYRROX_API_BASE_URL=https://api.service.example:8443/v2/"},
             {"-DPYRROX_LIVE_CHAT_URL=https://chat.example/widget?id=7"},
             {"-DPYRROX_CONNECTIVITY_GITHUB_URL=https://api.code-host.example/"},
             {"-DPYRROX_CONNECTIVITY_TAOBAO_URL=https://shop.example:8443"},
             {"-DPYRROX_DEVICE_SIGNING_CONSTANT=PyrroxTestSigningConstantOnlyAbc"},
             {"-DPYRROX_PUBLIC_SITE_ORIGINS=https://a.example;https://b.example:444;https://c.example;"
              "https://d.example;https://e.example"},
             {"-DPYRROX_VALIDATION_TARGET_LABELS=a.example;b-2.example;c.co.example;d.example;e.example;f.example;"
              "g.example;h.example"},
         }) {
        const testing::ProcessResult result = run_checks(definitions);
        EXPECT_EQ(result.exit_code, 0) << (definitions.empty() ? "defaults" : definitions[0]) << "\n" << result.err;
    }
}

TEST(BuildSettings, RefusesAddressesOfTheWrongFormNamingTheSetting) {
    const std::pair<std::string, std::string> bad[] = {
        {"PYRROX_API_BASE_URL", "http://api.pyrrox.example/"},
        {"PYRROX_API_BASE_URL", "api.pyrrox.example"},
        {"PYRROX_API_BASE_URL", "https://"},
        {"PYRROX_API_BASE_URL", "https://api..example/"},
        {"PYRROX_API_BASE_URL", "https://user@api.pyrrox.example/"},
        {"PYRROX_API_BASE_URL", "https://api.pyrrox.example/a\"b"},
        {"PYRROX_LIVE_CHAT_URL", "https://chat.pyrrox.example/ x"},
        {"PYRROX_LIVE_CHAT_URL", "ftp://chat.pyrrox.example/"},
        {"PYRROX_LIVE_CHAT_URL", ""},
        {"PYRROX_CONNECTIVITY_TAOBAO_URL", "http://shop.example/"},
        {"PYRROX_CONNECTIVITY_BING_URL", "https://user@search.example/"},
        {"PYRROX_CONNECTIVITY_GOOGLE_URL", "https://search.example/a\"b"},
        {"PYRROX_PUBLIC_SITE_ORIGINS", "https://a.example;https://b.example"},
        {"PYRROX_PUBLIC_SITE_ORIGINS",
         "https://a.example;https://b.example/raw;https://c.example;https://d.example;https://e.example"},
        {"PYRROX_PUBLIC_SITE_ORIGINS",
         "https://a.example;http://b.example;https://c.example;https://d.example;https://e.example"},
        {"PYRROX_PUBLIC_SITE_ORIGINS",
         "https://a.example;https://b.example;https://c.example;https://d.example;https://e.example;https://f.example"},
        // The validation labels: eight, distinct, lower-case registrable domains.
        {"PYRROX_VALIDATION_TARGET_LABELS", "a.example;b.example;c.example;d.example;e.example;f.example;g.example"},
        {"PYRROX_VALIDATION_TARGET_LABELS",
         "a.example;b.example;c.example;d.example;e.example;f.example;g.example;h.example;i.example"},
        {"PYRROX_VALIDATION_TARGET_LABELS",
         "a.example;b.example;c.example;d.example;e.example;f.example;g.example;a.example"},
        {"PYRROX_VALIDATION_TARGET_LABELS",
         "A.example;b.example;c.example;d.example;e.example;f.example;g.example;h.example"},
        {"PYRROX_VALIDATION_TARGET_LABELS",
         "localhost;b.example;c.example;d.example;e.example;f.example;g.example;h.example"},
        {"PYRROX_VALIDATION_TARGET_LABELS",
         "a.example.;b.example;c.example;d.example;e.example;f.example;g.example;h.example"},
        {"PYRROX_VALIDATION_TARGET_LABELS",
         "a-.example;b.example;c.example;d.example;e.example;f.example;g.example;other-redacted"},
        {"PYRROX_VALIDATION_TARGET_LABELS",
         "a.example,b.example;c.example;d.example;e.example;f.example;g.example;h.example;i.example"},
    };
    for (const auto& [name, value] : bad) {
        const testing::ProcessResult result = run_checks({"-D" + name + "=" + value});
        EXPECT_NE(result.exit_code, 0) << name << "=" << value;
        EXPECT_NE(result.err.find(name), std::string::npos) << name << "=" << value << "\n" << result.err;
    }
}

// The device sign-in's constant is a secret: a malformed one fails the
// configuration naming the setting, never repeating the value.
TEST(BuildSettings, RefusesASigningConstantOfTheWrongFormWithoutShowingIt) {
    for (const std::string value : {"PyrroxTestSigningConstantOnlyAb", "PyrroxTestSigningConstantOnlyAbcd",
                                    "PyrroxTestSigningConstant0nlyAbc", "PyrroxTestSigningConstant nlyAbc"}) {
        const testing::ProcessResult result = run_checks({"-DPYRROX_DEVICE_SIGNING_CONSTANT=" + value});
        EXPECT_NE(result.exit_code, 0) << value;
        EXPECT_NE(result.err.find("PYRROX_DEVICE_SIGNING_CONSTANT"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(value), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find(value), std::string::npos) << result.out;
    }
}

}  // namespace
}  // namespace pyrrox::app_context
