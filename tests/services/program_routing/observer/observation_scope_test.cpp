// Report scopes as both sides of the observation exchange read them: the
// validity rule, the two accepted shapes, the directory name, and the bounded
// reader that refuses links, folders, oversized and malformed files.
#include "services/program_routing/observer/observation_scope.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_machine.h"

namespace pyrrox::routing_observer {
namespace {

// Takes a report scope through its separate steps: deserialize checks only the shape,
// is_valid_observation_scope judges the contents, and report_exchange_directory turns the exact
// text into a directory name. A scope can therefore be read successfully and still be invalid, and
// a caller needs both steps before relying on one. The last test covers read_bounded_json_file on
// real files in a temporary directory, where each refused file breaks a different condition.
TEST(ObservationScope, ValidityRule) {
    const std::string start = "2026-01-05T10:20:30+00:00";
    struct Case {
        const char* what;
        ObservationScope scope;
        bool valid;
    };
    // Both limits count bytes and are tested on each side: 160 and 161 for the id, 64 and 65 for
    // the start. The text up to the dot takes 20 bytes and the offset 6, so 38 fraction digits
    // make 64 and 39 make 65. The longer start is otherwise a well-formed date-time, so its length
    // alone refuses it.
    const std::vector<Case> cases = {
        {"letters, digits, '-' and '_'", {"Report_2026-01-05-abc", start}, true},
        {"160 bytes", {std::string(160, 'r'), start}, true},
        {"161 bytes", {std::string(161, 'r'), start}, false},
        {"empty id", {"", start}, false},
        {"a '.'", {"report.1", start}, false},
        {"a space", {"report 1", start}, false},
        {"a non-ASCII letter", {"r\xC3\xA9port", start}, false},
        {"'Z' and a fraction", {"r", "2026-01-05T10:20:30.123Z"}, true},
        {"lower-case t", {"r", "2026-01-05t10:20:30+02:00"}, true},
        {"not a date-time", {"r", "yesterday"}, false},
        {"a date alone", {"r", "2026-01-05"}, false},
        {"empty start", {"r", ""}, false},
        {"start of 65 bytes", {"r", "2026-01-05T10:20:30." + std::string(39, '1') + "+00:00"}, false},
        {"start of 64 bytes", {"r", "2026-01-05T10:20:30." + std::string(38, '1') + "+00:00"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_observation_scope(c.scope), c.valid) << c.what;
    }
}

TEST(ObservationScope, ReadsAnObjectByNameOrAPairAndNothingElse) {
    const ObservationScope expected{"r1", "2026-01-05T10:20:30+00:00"};
    // The keys come in reverse order with an unknown one beside them: fields are found by name and
    // extras are ignored.
    auto by_name = ObservationScope::deserialize(
        json::Value{{"startedAt", "2026-01-05T10:20:30+00:00"}, {"reportId", "r1"}, {"extra", 5}});
    ASSERT_TRUE(by_name) << by_name.error();
    EXPECT_EQ(*by_name, expected);
    // In the array form position decides: the id first, then the start.
    auto pair = ObservationScope::deserialize(json::Value::array({"r1", "2026-01-05T10:20:30+00:00"}));
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(*pair, expected);
    // Reading does not judge validity: that is the callers' rule.
    auto invalid = ObservationScope::deserialize(json::Value{{"reportId", "a.b"}, {"startedAt", "never"}});
    ASSERT_TRUE(invalid);
    EXPECT_FALSE(is_valid_observation_scope(*invalid));

    struct Refused {
        const char* what;
        json::Value value;
        // Compared in full, so the exact wording of each error is part of what callers can rely
        // on.
        std::string message;
    };
    // The array must hold exactly two elements, and the two length errors are worded differently.
    // Three strings are refused rather than cut to the first two.
    const std::vector<Refused> refused = {
        {"a number", 5, "invalid type: integer `5`, expected struct ObservationScope"},
        {"a text", "r1", "invalid type: string \"r1\", expected struct ObservationScope"},
        {"null", nullptr, "invalid type: null, expected struct ObservationScope"},
        {"one element", json::Value::array({"r1"}), "invalid length 1, expected struct ObservationScope with 2 elements"},
        {"three elements", json::Value::array({"r1", "s", "t"}), "invalid length 3, expected fewer elements in array"},
        {"no startedAt", json::Value{{"reportId", "r1"}}, "missing field `startedAt`"},
        {"a number for reportId", json::Value{{"reportId", 1}, {"startedAt", "s"}},
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& r : refused) {
        auto got = ObservationScope::deserialize(r.value);
        // Stops the test if a value is accepted, because the next line reads an error that only a
        // refusal has.
        ASSERT_FALSE(got) << r.what;
        EXPECT_EQ(got.error(), r.message) << r.what;
    }
}

// The first check pins the full digest, so both sides of the exchange must hash the same bytes in
// the same order. The others only need two names to differ: without the zero byte, "ab" with
// "2026" and "a" with "b2026" would both hash "ab2026".
TEST(ObservationScope, DirectoryNameHashesIdZeroByteAndStart) {
    const platform::Path root = "/exchange";
    // SHA-256 of "report_1-A", one zero byte and "2026-01-05T10:20:30.5+00:00".
    EXPECT_EQ(report_exchange_directory(root, {"report_1-A", "2026-01-05T10:20:30.5+00:00"}),
              root / "report-66c8cd7acfaeee3fa0cf327cc0da196a8d4f7c4cfa82d2513640a5346b8489d8");
    // The separator keeps ("ab", "c…") and ("a", "bc…") apart; nothing is normalised.
    EXPECT_NE(report_exchange_directory(root, {"ab", "2026"}), report_exchange_directory(root, {"a", "b2026"}));
    // Both starts name the same instant, yet they lead to different directories. The start text
    // has to be passed on exactly as received, since reformatting it would point to another
    // directory.
    EXPECT_NE(report_exchange_directory(root, {"r", "2026-01-05T10:20:30Z"}),
              report_exchange_directory(root, {"r", "2026-01-05T10:20:30+00:00"}));
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the bytes
// are there for the next read. Binary mode keeps the size exact.
void write_file(const platform::Path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A JSON document of exactly `size` bytes: a string padded to length.
std::string document_of(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

TEST(ReadBoundedJsonFile, OnlyARegularFileWithinTheLimitHoldingJson) {
    testing::TempDir dir;
    const platform::Path at = dir.path();
    // The limit is inclusive: 4096 bytes pass and 4097 do not. Both files hold valid JSON, so only
    // the size separates them.
    write_file(at / "fits.json", document_of(4096));
    write_file(at / "over.json", document_of(4097));
    write_file(at / "object.json", R"({"reportId":"r1","startedAt":"2026-01-05T10:20:30+00:00"})");
    write_file(at / "broken.json", R"({"reportId":)");
    // Starts with a complete value, so it is refused only if the reader insists that nothing else
    // follows.
    write_file(at / "two.json", "1 2");
    // Balanced and only 400 bytes long, so neither syntax nor size refuses it; the 200 levels of
    // nesting do.
    write_file(at / "deep.json", std::string(200, '[') + std::string(200, ']'));
    // Points at a file that the reader accepts directly, so the refusal below is due to the link
    // itself.
    std::filesystem::create_symlink(at / "object.json", at / "link.json");
    std::filesystem::create_directory(at / "folder.json");

    auto fits = read_bounded_json_file(at / "fits.json", 4096);
    ASSERT_TRUE(fits);
    // The two quotes count towards the 4096 bytes of the file, which leaves 4094 characters in the
    // string.
    EXPECT_EQ(fits->get<std::string>().size(), 4094u);
    auto object = read_bounded_json_file(at / "object.json", 4096);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->at("reportId"), "r1");

    // The name "missing.json" is never created: an absent file gives the same empty result as a
    // refused one.
    for (const char* refused : {"over.json", "broken.json", "two.json", "deep.json", "link.json", "folder.json",
                                "missing.json"}) {
        EXPECT_FALSE(read_bounded_json_file(at / refused, 4096)) << refused;
    }
}

}  // namespace
}  // namespace pyrrox::routing_observer
