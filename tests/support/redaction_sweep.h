// Whether anything the client wrote or answered still holds a secret: every
// regular file under the given folders (its bytes, and the decoded strings of
// each line that is JSON, so an escaped form is found too) and every key and
// string of the given JSON values, searched for each forbidden text. A
// finding names the text and where it was found.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pyrrox::testing {

struct ForbiddenText {
    std::string label;  // how a finding names it, e.g. "the node's UUID"
    std::string text;
    bool any_case = false;  // "VLESS://" counts as "vless://"
};

struct SweepFinding {
    std::string where;  // a file's path (and line and JSON pointer), or a value's name and pointer
    std::string label;  // the forbidden text's label
};

struct SweepResult {
    std::vector<std::filesystem::path> files;  // every regular file read
    std::vector<SweepFinding> findings;
};

// Each path a folder swept whole or a file swept itself. Symbolic links are
// not followed; a path that does not exist adds nothing.
SweepResult sweep_files(const std::vector<std::filesystem::path>& folders, const std::vector<ForbiddenText>& forbidden);

// `where` names the value in the findings ("answer 1"), each followed by the
// JSON pointer of the key or string.
std::vector<SweepFinding> sweep_json(const std::string& where, const nlohmann::json& value,
                                     const std::vector<ForbiddenText>& forbidden);

// One finding per line, for a failure message.
std::string describe_findings(const std::vector<SweepFinding>& findings);

// The forms of a UUID a text may hide it in: dashed and its 32 digits
// without dashes, each in any letter case.
std::vector<ForbiddenText> uuid_forms(const std::string& label, const std::string& uuid);
// Every share-link scheme the redaction knows (vless, vmess, trojan, ss, ssr,
// hysteria, hysteria2, tuic), its "://" plain and percent-encoded once and
// twice, in any letter case.
std::vector<ForbiddenText> share_link_forms();
// An address bare and in brackets (an IPv6 address also as written in a URL).
std::vector<ForbiddenText> address_forms(const std::string& label, const std::string& address);

}  // namespace pyrrox::testing
