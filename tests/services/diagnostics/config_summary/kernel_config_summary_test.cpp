// summarize_kernel_config on the simulated machine: the six outcomes, the read
// cap, the layout decided by "route" and "experimental" alone, a path that is
// not UTF-8, and two calls on one file.
#include "services/diagnostics/config_summary/kernel_config_summary.h"

#include <fstream>
#include <string>

#include "foundation/atomic_file.h"
#include "platform/sim/faults.h"
#include "services/diagnostics/config_summary/legacy_summary.h"
#include "services/diagnostics/config_summary/rule_checks.h"
#include "services/diagnostics/config_summary/sing_box_summary.h"
#include "services/state/startup_recovery/data_dir.h"
#include "summary_fixture.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using pyrrox::testing::TempMachine;
using testing::parsed;

// An ASSERT cannot be used in a function that returns a value, so a failed lookup is recorded by
// EXPECT and the caller goes on with an empty path.
platform::Path config_path() {
    auto folder = startup_recovery::sing_box_data_dir();
    EXPECT_TRUE(folder) << folder.error();
    return folder ? *folder / "sing-box-config.json" : platform::Path();
}

// A failed ASSERT leaves only this helper; the test that called it is marked as failed but runs
// on.
void write_config(const std::string& bytes) { ASSERT_TRUE(write_file_atomically(config_path(), bytes)); }

// The full shape of an error once the path is known: exactly these three members, so comparing
// with it also rules out extra ones.
json::Value error_of(const std::string& error) {
    return {{"error", error}, {"path", config_path().string()}, {"status", "error"}};
}

TEST(KernelConfigSummary, TheFolderTheFileAndItsTextGiveTheirOutcomes) {
    {
        // The inner block ends this machine, and the failing folder lookup with it, before the
        // next one is made. The rest of the test needs the lookup to work.
        TempMachine machine;
        platform::sim::FaultSpec fault;
        fault.call = "SHGetKnownFolderPath";
        fault.status = 2;
        fault.key = "RoamingAppData";
        ASSERT_TRUE(platform::sim::add_fault(fault.always()));
        // Without a folder there is no path to report, so this error has two members where the
        // later ones have three.
        EXPECT_EQ(summarize_kernel_config(), parsed(R"({"error": "config directory not available", "status": "error"})"));
    }
    TempMachine machine;
    // A file that is not there is an outcome of its own, with no error member.
    EXPECT_EQ(summarize_kernel_config(), json::Value({{"path", config_path().string()}, {"status", "missing"}}));

    // Counting from 0, the opening brace is byte 0, the value's opening quote byte 8 and the
    // letters c, a, f bytes 9 to 11, which puts the lone 0xE9 at index 12. The quote after it
    // cannot continue a multi-byte sequence, hence one invalid byte.
    write_config("{\"log\": \"caf\xe9\"}");
    EXPECT_EQ(summarize_kernel_config(), error_of("invalid utf-8 sequence of 1 bytes from index 12"));

    // An empty file exists, so it must come out as a JSON error and not as missing.
    write_config("");
    const json::Value empty = summarize_kernel_config();
    EXPECT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty["status"], "error");
    EXPECT_TRUE(empty["error"].get<std::string>().starts_with("invalid json: EOF while parsing a value")) << empty;

    // In turn: text that breaks off, a complete document with something after it, and a trailing
    // comma. The second holds both layout keys, so it shows that a valid beginning is not enough.
    for (const char* text : {R"({"route": {)", R"({"route": {}, "experimental": {}} x)", R"({"a": 1,})"}) {
        write_config(text);
        const json::Value invalid = summarize_kernel_config();
        EXPECT_EQ(invalid["status"], "error") << text;
        EXPECT_TRUE(invalid["error"].get<std::string>().starts_with("invalid json: ")) << invalid;
        EXPECT_EQ(invalid.size(), 3u) << text;
    }

    std::filesystem::remove(config_path());
    // A folder in the file's place exists but cannot be read as a file. Only the presence of a
    // message is checked, not its wording.
    std::filesystem::create_directory(config_path());
    const json::Value unreadable = summarize_kernel_config();
    EXPECT_EQ(unreadable["status"], "error");
    EXPECT_EQ(unreadable["path"], config_path().string());
    EXPECT_FALSE(unreadable["error"].get<std::string>().empty());
}

TEST(KernelConfigSummary, TheLayoutIsDecidedByRouteAndExperimentalAlone) {
    TempMachine machine;
    const json::Value empty_checks = summarize_route_rule_checks({});
    // The second row holds both keys with values of the wrong kind, and a legacy rule besides. It
    // must still be read as sing-box, and the legacy rule must not count, which the empty checks
    // and the rule count of 0 below confirm. One key alone is not enough, and the last row has
    // both words in a string, not as keys.
    const struct {
        const char* text;
        bool sing_box;
    } rows[] = {
        {R"({"route": {}, "experimental": {}})", true},
        {R"({"route": null, "experimental": 5, "routing": {"rules": [{"outboundTag": "direct-lan"}]}})", true},
        {R"({"route": {}})", false},
        {R"({"experimental": {}})", false},
        {"[]", false},
        {"null", false},
        {"\"route experimental\"", false},
    };
    for (const auto& row : rows) {
        write_config(row.text);
        const json::Value summary = summarize_kernel_config();
        EXPECT_EQ(summary["status"], "ok") << row.text;
        EXPECT_EQ(summary["path"], config_path().string()) << row.text;
        // The kernel member is written for the sing-box layout only, so its presence tells which
        // summary was made.
        EXPECT_EQ(summary.contains("kernel"), row.sing_box) << row.text;
        EXPECT_EQ(summary["routing"]["ruleChecks"], empty_checks) << row.text;
        EXPECT_EQ(summary["routing"]["ruleCount"], 0) << row.text;
        EXPECT_EQ(summary["inbounds"], json::Value::array()) << row.text;
    }
}

TEST(KernelConfigSummary, TheFileIsReadUpToTheCapAndTwiceAlike) {
    TempMachine machine;
    // Brackets around spaces make an empty array of exactly the permitted size. One more space at
    // the end keeps the JSON valid, so only the size can be the reason for the refusal that
    // follows.
    std::string at_cap(kKernelConfigSummaryReadLimit, ' ');
    at_cap.front() = '[';
    at_cap.back() = ']';
    write_config(at_cap);
    EXPECT_EQ(summarize_kernel_config()["status"], "ok");
    write_config(at_cap + " ");
    EXPECT_EQ(summarize_kernel_config(), error_of("kernel configuration too large: " + config_path().string()));

    write_config(R"({"route": {"rules": [{"action": "hijack-dns", "inbound": "tun-in", "port": [53]}]}, "experimental": {},
                    "outbounds": [{"type": "vless", "server": "203.0.113.7", "uuid": "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"}]})");
    const json::Value first = summarize_kernel_config();
    // Makes sure the rule was really read; otherwise two equally empty summaries would pass the
    // comparison below.
    EXPECT_EQ(first["routing"]["ruleChecks"]["hasDnsHijackRule"], true);
    EXPECT_EQ(summarize_kernel_config(), first);
}

TEST(KernelConfigSummary, APathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    TempMachine machine;
    // The byte 0xE9 starts a multi-byte sequence in UTF-8 but is followed by a slash here, so it
    // is invalid by itself.
    const platform::Path folder = config_path().parent_path() / "caf\xe9";
    // The three bytes EF BF BD are the replacement character U+FFFD. Only the bad byte changes;
    // the rest of the path stays as it was.
    EXPECT_EQ(summary_path_text(folder / "x"), folder.parent_path().string() + "/caf\xef\xbf\xbd/x");
    const json::Value missing = summarize_kernel_config_file(folder / "sing-box-config.json");
    EXPECT_EQ(missing["status"], "missing");
    // Serialising throws on a string that is not UTF-8, so this would fail if the raw byte had
    // reached the path member.
    EXPECT_NO_THROW((void)missing.dump());
    std::filesystem::create_directory(folder);
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the summary reads it.
    std::ofstream(folder / "sing-box-config.json") << R"({"route": {}, "experimental": {}})";
    const json::Value summary = summarize_kernel_config_file(folder / "sing-box-config.json");
    EXPECT_EQ(summary["kernel"], "sing-box");
    EXPECT_EQ(summary["path"], summary_path_text(folder / "sing-box-config.json"));
    EXPECT_NO_THROW((void)summary.dump());
}

// Values of every kind in every place either layout reads give a summary with
// the whole outline, never a failure or an exception; nesting up to the
// reader's allowance is summarised, beyond it the text is refused.
TEST(KernelConfigSummary, AnyValueAnywhereGivesASummary) {
    const char* kinds[] = {"null", "true", "0", "-1", "1.5", "\"x\"", "[]", "{}", "[null, -2, 2.5, \"s\", [], {\"type\": \"logical\"}]"};
    // Each @ is a slot for a value. The first two texts have the sing-box layout, the last two the
    // legacy one; in each pair the first fills the inner members and the second replaces whole
    // sections. With nine kinds that makes 36 documents.
    const char* places[] = {
        R"({"route": {"rules": [@, {"action": @, "inbound": @, "outbound": @, "port": @, "port_range": @, "network": @,
            "domain": @, "domain_suffix": @, "ip_cidr": @, "ip_is_private": @, "rule_set": @, "type": @, "rules": @,
            "invert": @, "clash_mode": @, "protocol": @}], "rule_set": @, "find_process": @, "auto_detect_interface": @},
            "experimental": {"clash_api": @}, "inbounds": [@, {"type": @, "route_exclude_address": @, "listen_port": @}],
            "outbounds": [@, {"type": "vless", "server": @, "tls": @, "transport": @, "domain_resolver": @, "server_port": @}],
            "dns": {"servers": @, "strategy": @}, "metadata": @, "log": @})",
        R"({"route": @, "experimental": @, "inbounds": @, "outbounds": @, "dns": @})",
        R"({"routing": {"rules": [@, {"outboundTag": @, "inboundTag": @, "ip": @, "domain": @, "port": @, "network": @,
            "ruleSet": @, "invert": @, "type": @}], "domainStrategy": @}, "remarks": {"runtimeRemoteDnsServers": @,
            "protectDomains": @, "runtimeRemoteDnsTimeoutMs": @}, "dns": @, "inbounds": [@, {"settings": @}],
            "outbounds": [@, {"protocol": "vless", "settings": {"vnext": @}, "streamSettings": {"tlsSettings": @, "wsSettings": @}}]})",
        R"({"routing": @, "remarks": @, "inbounds": @, "outbounds": @, "log": @})",
    };
    for (const char* place : places) {
        for (const char* kind : kinds) {
            std::string text = place;
            // Every slot of a text gets the same kind at once. The loop searches from the start
            // each time and ends because no kind contains an @ itself.
            for (auto at = text.find('@'); at != std::string::npos; at = text.find('@')) text.replace(at, 1, kind);
            const json::Value document = parsed(text);
            json::Value summary;
            // The layout functions are called directly, without the file or the choice between
            // layouts. The quoted key is what tells the texts apart, as only the legacy ones
            // contain it.
            ASSERT_NO_THROW(summary = text.find("\"routing\"") == std::string::npos
                                          ? summarize_sing_box_config("p", document)
                                          : summarize_legacy_kernel_config("p", document))
                << text;
            EXPECT_EQ(summary["status"], "ok") << text;
            // The number of checks must not depend on the input: a check that cannot be made still
            // has its member.
            EXPECT_EQ(summary["routing"]["ruleChecks"].size(), 27u) << text;
            EXPECT_NO_THROW((void)summary.dump()) << text;
        }
    }

    TempMachine machine;
    // Wraps the innermost rule from the inside out. Each step adds two levels, an object and its
    // rules array, to the three outer levels and the one of the innermost rule.
    const auto nested = [](int depth) {
        std::string rule = R"({"rule_set": "program-proxy"})";
        for (int i = 0; i < depth; ++i) rule = R"({"type": "logical", "rules": [)" + rule + "]}";
        return R"({"experimental": {}, "route": {"rules": [)" + rule + "]}}";
    };
    write_config(nested(60));  // 3 + 2 * 60 + 1 levels
    // The name stands only in the innermost rule, so finding it shows that the search goes down
    // all 60 logical rules.
    EXPECT_EQ(summarize_kernel_config()["routing"]["programRouting"]["referencedRuleSets"], parsed(R"(["program-proxy"])"));
    // 3 + 2 * 64 + 1 gives 132 levels, which is refused, while the 124 above are accepted.
    write_config(nested(64));
    const json::Value refused = summarize_kernel_config();
    EXPECT_EQ(refused["status"], "error");
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("invalid json: recursion limit exceeded")) << refused;
}

}  // namespace
}  // namespace pyrrox::diagnostic_config_summary
