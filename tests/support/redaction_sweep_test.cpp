// The redaction sweep itself: every planted text found with its file or
// pointer, in any letter case where asked, behind a JSON escape, deep in a
// folder; clean files and a link out of the folder add nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/redaction_sweep.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<ForbiddenText> kForbidden = {{"a share link", "vless://", true},
                                               {"the node's UUID", "b831381d-6324-4d53-ad4f-8cda48b30811", true},
                                               {"the session token", "session-token-7"},
                                               {"the node's address", "127.0.2.7"}};

void plant(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The labels found in the file `file` (its line or pointer may follow).
std::vector<std::string> labels_in(const std::vector<SweepFinding>& findings, const std::string& file) {
    std::vector<std::string> labels;
    for (const auto& finding : findings) {
        if (finding.where == file || finding.where.starts_with(file + " ")) labels.push_back(finding.label);
    }
    return labels;
}

TEST(RedactionSweep, FindsEachForbiddenTextInTheFileThatHoldsIt) {
    TempDir dir;
    const fs::path downloads = dir.path() / "Downloads";
    const fs::path outside = dir.path() / "outside";
    struct Case {
        const char* file;
        std::string bytes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"clean.txt", "a report with [redacted] in place of every secret\n", {}},
        {"upper.txt", "link: VLESS://someone@host", {"a share link"}},
        {"deep/a/b/address.txt", "server 127.0.2.7:443", {"the node's address"}},
        {"uuid.txt", "id B831381D-6324-4D53-AD4F-8CDA48B30811", {"the node's UUID"}},
        // Case counts for a token: another letter case is another text.
        {"token-case.txt", "SESSION-TOKEN-7", {}},
        {"two.txt", "session-token-7 and 127.0.2.7", {"the session token", "the node's address"}},
        // Only the escape hides it: JSON Lines and a whole JSON document.
        {"escaped.jsonl", "{\"type\":\"context\"}\n{\"link\":\"\\u0076less://x\"}\n", {"a share link"}},
        {"escaped.json", "{\n  \"deep\": [\n    \"\\u0031\\u0032\\u0037.0.2.7\"\n  ]\n}\n", {"the node's address"}},
    };
    for (const auto& each : cases) plant(downloads / each.file, each.bytes);
    plant(outside / "secret.txt", "vless://outside");
    fs::create_directory_symlink(outside, downloads / "link-out");

    const SweepResult result = sweep_files({downloads, dir.path() / "missing"}, kForbidden);
    EXPECT_EQ(result.files.size(), cases.size());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.file);
        EXPECT_EQ(labels_in(result.findings, (downloads / each.file).string()), each.expected)
            << describe_findings(result.findings);
    }
    EXPECT_EQ(labels_in(result.findings, (downloads / "link-out").string()), std::vector<std::string>{});
}

// A file named among the paths is swept itself, its siblings not; a named
// link is not followed and a missing file adds nothing.
TEST(RedactionSweep, SweepsANamedFileAloneAndFollowsNoNamedLink) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    plant(root / ".marker", "{\"link\":\"vless://inside\"}");
    plant(root / "kernel" / "trace.json", "server 127.0.2.7");
    plant(dir.path() / "outside.txt", "vless://outside");
    fs::create_symlink(dir.path() / "outside.txt", root / "link.txt");

    const SweepResult result = sweep_files({root / ".marker", root / "link.txt", root / "missing.lock"}, kForbidden);
    EXPECT_EQ(result.files, std::vector<fs::path>{root / ".marker"});
    ASSERT_EQ(result.findings.size(), 1u) << describe_findings(result.findings);
    EXPECT_EQ(result.findings[0].where, (root / ".marker").string());
    EXPECT_EQ(result.findings[0].label, "a share link");
}

TEST(RedactionSweep, NamesThePointerOfEachKeyAndStringOfAnAnswer) {
    const nlohmann::json answer = {{"reportPath", "/home/u/Downloads/r.txt"},
                                   {"uploadReadyPayload",
                                    {{"input", {{"nodes", {"ok", "Vless://x"}}, {"127.0.2.7", 1}}}, {"count", 127}}}};
    const auto findings = sweep_json("answer 1", answer, kForbidden);
    ASSERT_EQ(findings.size(), 2u) << describe_findings(findings);
    EXPECT_EQ(findings[0].where, "answer 1 /uploadReadyPayload/input/127.0.2.7 (key)");
    EXPECT_EQ(findings[0].label, "the node's address");
    EXPECT_EQ(findings[1].where, "answer 1 /uploadReadyPayload/input/nodes/1");
    EXPECT_EQ(findings[1].label, "a share link");
    EXPECT_TRUE(sweep_json("clean", {{"reportPath", "x"}, {"n", 127.7}}, kForbidden).empty());
}

// The forms the redaction knows, each found in the dress a report could
// give it: a UUID without dashes in capitals, an encoded link, a bracketed
// address with its port.
TEST(RedactionSweep, FindsTheFormsAUuidALinkAndAnAddressTake) {
    std::vector<ForbiddenText> forbidden = uuid_forms("the UUID", "b831381d-6324-4d53-ad4f-8cda48b30811");
    for (auto& form : share_link_forms()) forbidden.push_back(form);
    for (auto& form : address_forms("the address", "2001:db8::7")) forbidden.push_back(form);
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"id B831381D63244D53AD4F8CDA48B30811", {"the UUID without dashes"}},
        {"x=VLESS%3A%2F%2Fa", {"a vless share link percent-encoded", "a ss share link percent-encoded"}},
        {"x=tuic%253A%252F%252Fa", {"a tuic share link percent-encoded twice"}},
        {"HYSTERIA2://a", {"a hysteria2 share link"}},
        {"at [2001:DB8::7]:443", {"the address", "the address in brackets"}},
        {"nothing here: [REDACTED-UUID] [REDACTED-PROXY-URL] [REDACTED-IP]", {}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::string> labels;
        for (const auto& finding : sweep_json("text", text, forbidden)) labels.push_back(finding.label);
        EXPECT_EQ(labels, expected) << text;
    }
}

}  // namespace
}  // namespace pyrrox::testing
