// The session file: its texts read into a session or refused with the
// parser's exact text, its golden layout, the copies in every location, how
// copies of one report merge and copies of another compete, and why a copy
// whose reportId could name a file elsewhere is never the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_security.h"
#include "platform/files.h"
#include "platform/security.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "session_fixtures.h"

namespace pyrrox::manual_diagnostics {
namespace {

using session_testing::common_copy;
using session_testing::event_at;
using session_testing::plant;
using session_testing::roaming_copy;
using session_testing::session_of;
using session_testing::SessionStoreTest;

// A complete event with its four fields. The details are given out of key order, which the parser
// must accept.
constexpr const char* kEvent = R"({"at":"2025-03-04T05:06:07+00:00","key":"k","message":"m","details":{"b":1,"a":2}})";

// Fixes what the parser tolerates and the exact words of each refusal. Fields may come in any
// order, unknown ones are skipped, and a missing or null reportPath means none. startedAt is not
// checked as a time here: "s" is accepted.
TEST(SessionFileText, EachTextGivesItsSessionOrItsExactError) {
    struct Case {
        std::string text;
        std::string expected;  // "ok <reportId> <events> <reportPath>" or the error
    };
    const std::string event = kEvent;
    // The array form is read by position: id, start, events, path, and it needs all four. Columns
    // count from 1 and point to where the fault becomes certain: in the 28 characters of the
    // object without startedAt that is the closing brace, and for the repeated reportId it is
    // column 26, the end of the second name.
    const std::vector<Case> cases = {
        {R"({"events":[],"startedAt":"s","reportId":"r-1","reportPath":"p"})", "ok r-1 0 p"},
        {R"({"reportId":"r","startedAt":"s","events":[)" + event + R"(],"extra":{"x":[1]}})", "ok r 1 -"},
        {R"({"reportId":"r","startedAt":"s","events":[],"reportPath":null})", "ok r 0 -"},
        {R"(["r","s",[["2025-03-04T05:06:07+00:00","k","m",null]],"p"])", "ok r 1 p"},
        {R"({"reportId":"r","events":[]})", "missing field `startedAt` at line 1 column 28"},
        {R"({"reportId":"r","reportId":"q","startedAt":"s","events":[]})", "duplicate field `reportId` at line 1 column 26"},
        {R"({"reportId":"r","startedAt":"s","events":[{"at":"a","key":"k","message":"m"}]})",
         "missing field `details` at line 1 column 76"},
        {R"(["r","s",[]])", "invalid length 3, expected struct ManualDiagnosticSession with 4 elements at line 1 column 12"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"reportId":"r","startedAt":"s","events":[]} x)", "trailing characters at line 1 column 46"},
        {R"({"reportId":"../x","startedAt":"s","events":[]})", "invalid reportId"},
        {R"({"reportId":"","startedAt":"s","events":[]})", "invalid reportId"},
        {R"({"reportId":")" + std::string(161, 'a') + R"(","startedAt":"s","events":[]})", "invalid reportId"},
    };
    for (const auto& c : cases) {
        auto session = parse_session_file(c.text);
        // Folds result and error into one string so that a single comparison covers both; "-"
        // stands for a session without a report path.
        std::string got = session ? "ok " + session->report_id + " " + std::to_string(session->events.size()) + " " +
                                        session->report_path.value_or("-")
                                  : session.error();
        EXPECT_EQ(got, c.expected) << c.text;
    }
    // The upper limit from the accepted side: 160 characters pass, while the 161 in the last row
    // above are refused.
    EXPECT_TRUE(is_valid_report_id(std::string(160, 'Z')));
}

// Compares the written text byte by byte, so indentation, field order and the final newline are
// part of the file format and a change to any of them fails here.
TEST(SessionFileText, WritesTheFileLayoutWithDetailsSortedAndUtf8AsItIs) {
    ManualDiagnosticSession empty = session_of("r1", "2025-03-04T05:06:07+00:00");
    // Even an empty session writes all four fields: the events as [] on one line and the missing
    // path as null.
    EXPECT_EQ(session_file_text(empty),
              "{\n  \"reportId\": \"r1\",\n  \"startedAt\": \"2025-03-04T05:06:07+00:00\",\n  \"events\": [],\n"
              "  \"reportPath\": null\n}\n");

    ManualDiagnosticSession full = empty;
    full.report_path = "C:\\Users\\Über\\x.txt";
    ManualDiagnosticEvent event = event_at("2025-03-04T05:06:07.5+00:00", "k", "Grüße");
    // Keys are given as z, a and, inside a, as y, b. The expected text has a before z and b before
    // y, so sorting reaches nested objects too.
    event.details = json::Value{{"z", 1}, {"a", json::Value{{"y", true}, {"b", nullptr}}}};
    full.events.push_back(event);
    EXPECT_EQ(session_file_text(full),
              "{\n  \"reportId\": \"r1\",\n  \"startedAt\": \"2025-03-04T05:06:07+00:00\",\n  \"events\": [\n"
              "    {\n      \"at\": \"2025-03-04T05:06:07.5+00:00\",\n      \"key\": \"k\",\n"
              "      \"message\": \"Grüße\",\n      \"details\": {\n        \"a\": {\n          \"b\": null,\n"
              "          \"y\": true\n        },\n        \"z\": 1\n      }\n    }\n  ],\n"
              "  \"reportPath\": \"C:\\\\Users\\\\Über\\\\x.txt\"\n}\n");
    // Reading the text back must give an equal session, so nothing is lost by writing, the
    // fraction and the nested null included.
    auto back = parse_session_file(session_file_text(full));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, full);
}

TEST_F(SessionStoreTest, AWriteLeavesIdenticalCopiesInTheRoamingAndTheCommonFolder) {
    ManualDiagnosticSession session = session_of("r1", "2025-03-04T05:06:07+00:00");
    session.events.push_back(event_at("2025-03-04T05:06:08+00:00"));
    ASSERT_TRUE(store::write_manual_diagnostic_session(session, false));
    auto roaming = platform::read_file(roaming_copy());
    auto common = platform::read_file(common_copy());
    ASSERT_TRUE(roaming && common);
    // The roaming copy is compared with the serializer's text and the common copy with the roaming
    // one, so both hold exactly those bytes.
    EXPECT_EQ(*roaming, session_file_text(session));
    EXPECT_EQ(*common, *roaming);
    EXPECT_EQ(roaming_copy().parent_path().filename(), "pyrrox-desktop");
    // There is one lock path, in the roaming folder, although the session has a copy in two
    // folders.
    EXPECT_EQ(*manual_diagnostics_lock_path(), roaming_copy().parent_path() / ".manual-diagnostics.lock");

    auto read = store::read_manual_diagnostic_session_locked();
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, session);
    EXPECT_TRUE(platform::file_metadata(*manual_diagnostics_lock_path()));
}

// The SIDs a descriptor's DACL allows anything to.
std::vector<std::string> allowed_sids(const platform::Path& path) {
    // The result keeps the order of the DACL, and duplicates as well, so the comparisons below
    // also fix the order of the entries.
    auto read = platform::get_named_security_info(path, platform::kDaclSecurityInformation);
    std::vector<std::string> sids;
    // A marker instead of an empty list: on Windows an object without a DACL is open to everyone,
    // and an empty list would read as allowing nobody. A failed read ends here too.
    if (!read || !*read || !(*read)->dacl) return {"no DACL"};
    for (const auto& ace : (*read)->dacl->aces) {
        if (ace.type == platform::kAccessAllowedAceType && !(ace.flags & 0x8)) sids.push_back(platform::sid_text(ace.sid));
    }
    return sids;
}

// Every account of the machine may read below the common application data;
// the session holds what callers recorded, so its copy there and the folder
// it lies in allow only SYSTEM, Administrators and this user, and hand
// nothing down from above. Another program of the user that opened the folder
// up again finds it closed at the next write.
TEST_F(SessionStoreTest, TheCommonCopyAndItsFolderAllowOnlySystemAdministratorsAndThisUser) {
    const std::string user = platform::current_user_sid_string().value();
    // In the order in which the DACL must list them, since allowed_sids does not sort.
    const std::vector<std::string> only{"S-1-5-18", "S-1-5-32-544", user};
    const platform::Path folder = common_copy().parent_path();
    // The second pass is the real test of repair: it writes into the folder that the end of the
    // first pass opened up.
    for (int write = 0; write < 2; ++write) {
        SCOPED_TRACE(write);
        ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
        EXPECT_EQ(allowed_sids(folder), only);
        EXPECT_EQ(allowed_sids(common_copy()), only);
        auto descriptor = platform::get_named_security_info(folder, platform::kDaclSecurityInformation);
        ASSERT_TRUE(descriptor && *descriptor);
        // The right entries alone are not enough; the protected bit is what keeps entries of the
        // parent folder from being inherited later.
        EXPECT_TRUE((*descriptor)->control & platform::kSeDaclProtected);

        // Opened up again: Users may read it.
        auto open = platform::convert_string_security_descriptor("D:(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)",
                                                                 platform::kSddlRevision1);
        ASSERT_TRUE(open && *open);
        // Lifts the protection together with replacing the entries, so the next write has to
        // restore both.
        ASSERT_TRUE(platform::set_named_security_info(folder, platform::kDaclSecurityInformation |
                                                                  platform::kUnprotectedDaclSecurityInformation,
                                                      nullptr, &*(*open)->dacl));
        // Confirms that the folder really was opened; otherwise the second pass would find it
        // still closed and prove nothing.
        ASSERT_EQ(allowed_sids(folder), (std::vector<std::string>{"S-1-5-18", "S-1-5-32-545"}));
    }
}

TEST_F(SessionStoreTest, CopiesOfOtherReportsCompeteByStartTimeAndTheFirstFoundWinsATie) {
    struct Case {
        std::string common_started;
        std::string expected_report;
    };
    // The roaming copy always starts at :07. A common copy from :08 is newer and wins, one from
    // :07 ties and loses to the roaming copy, which is found first, and one from :06 is older.
    for (const Case& c : {Case{"2025-03-04T05:06:08+00:00", "common"}, Case{"2025-03-04T05:06:07+00:00", "roaming"},
                          Case{"2025-03-04T05:06:06+00:00", "roaming"}}) {
        plant(roaming_copy(), session_file_text(session_of("roaming", "2025-03-04T05:06:07+00:00")));
        plant(common_copy(), session_file_text(session_of("common", c.common_started)));
        auto read = store::read_manual_diagnostic_session();
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->report_id, c.expected_report) << c.common_started;
    }
}

// Copies with the same reportId are merged instead of one being chosen, so events that reached
// only one of the folders are kept.
TEST_F(SessionStoreTest, CopiesOfOneReportUniteTheirEventsInTimeOrder) {
    ManualDiagnosticSession roaming = session_of("r1", "2025-03-04T05:06:07+00:00");
    roaming.events = {event_at("2025-03-04T05:06:09+00:00", "a"), event_at("2025-03-04T05:06:11+00:00", "c")};
    ManualDiagnosticSession common = session_of("r1", "2025-03-04T05:06:07+00:00");
    common.report_path = "p";
    // Deliberately out of time order, so the result has to be sorted and not just appended. At :09
    // both copies hold an event with a different key; both stay, the roaming one first, giving a,
    // a2, b, c.
    common.events = {event_at("2025-03-04T05:06:10+00:00", "b"), event_at("2025-03-04T05:06:11+00:00", "c"),
                     event_at("2025-03-04T05:06:09+00:00", "a2")};
    common.events[1].details = json::Value{{"other", "details"}};  // the same fingerprint: one copy stays
    plant(roaming_copy(), session_file_text(roaming));
    plant(common_copy(), session_file_text(common));

    auto read = store::read_manual_diagnostic_session();
    ASSERT_TRUE(read && *read);
    std::vector<std::string> keys;
    for (const auto& event : (*read)->events) keys.push_back(event.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "a2", "b", "c"}));
    // Of the two c events the roaming one survives: its details are an empty object, while the
    // common copy's were replaced above.
    EXPECT_EQ((*read)->events[3].details, json::Value::object());
    // Only the common copy has a report path, so the merge must fill it in from there.
    EXPECT_EQ((*read)->report_path, "p");
}

TEST_F(SessionStoreTest, ABrokenCopyIsIgnoredBesideAGoodOneAndReportedAlone) {
    const std::string good = session_file_text(session_of("r1", "2025-03-04T05:06:07+00:00"));
    // Three kinds of damage: an empty file, a file cut off in the middle, and well-formed JSON
    // that the parser refuses for a repeated field.
    for (const std::string& broken : {std::string(), good.substr(0, good.size() / 2),
                                     std::string(R"({"reportId":"a","reportId":"b","startedAt":"s","events":[]})")}) {
        plant(roaming_copy(), broken);
        plant(common_copy(), good);
        auto read = store::read_manual_diagnostic_session();
        ASSERT_TRUE(read && *read) << broken;
        EXPECT_EQ((*read)->report_id, "r1");
    }
    // With the good copy gone, the same kind of damage must surface as an error and not as "no
    // session". The text starts with the path, so the reader knows which copy is meant.
    ASSERT_TRUE(platform::remove_file(common_copy()));
    plant(roaming_copy(), "");
    auto alone = store::read_manual_diagnostic_session();
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error(), roaming_copy().string() + ": EOF while parsing a value at line 1 column 0");
}

TEST_F(SessionStoreTest, ACopyLargerThanTheReportFolderBudgetIsRefusedWithoutBeingRead) {
    plant(common_copy(), session_file_text(session_of("r1", "2025-03-04T05:06:07+00:00")));
    {
        // The inner block closes the file before the session is read.
        auto file = platform::open_for_overwrite(roaming_copy());
        ASSERT_TRUE(file);
        // Sets the length to one byte over the limit without writing any content, so the test need
        // not produce the data itself.
        ASSERT_EQ(::ftruncate(file->descriptor(), static_cast<off_t>(kMaxSessionFileBytes + 1)), 0);
    }
    // Beside a good copy the oversized one is passed over, like a broken one.
    auto beside = store::read_manual_diagnostic_session();
    ASSERT_TRUE(beside && *beside);
    ASSERT_TRUE(platform::remove_file(common_copy()));
    auto alone = store::read_manual_diagnostic_session();
    ASSERT_FALSE(alone);
    // The number is the limit, not the file's size, which is one more. A message about size
    // instead of a JSON error shows that the length was checked before the content was parsed.
    EXPECT_EQ(alone.error(),
              roaming_copy().string() + ": manual diagnostics session file exceeds 134217728 bytes");
}

// Another account can plant the common copy; the report files are named from
// the reportId, so an id holding a path must never become the session.
TEST_F(SessionStoreTest, APlantedCopyBecomesTheSessionOnlyWithAValidReportId) {
    plant(roaming_copy(), session_file_text(session_of("mine", "2025-03-04T05:06:07+00:00")));
    // The planted copy starts two seconds after "mine" and would win on time, so only its id
    // decides. The last row is the counterpart: a valid id does take over.
    for (const auto& [planted_id, expected] : std::vector<std::pair<std::string, std::string>>{
             {"../x", "mine"}, {"..\\x", "mine"}, {"a b", "mine"}, {"later_one-2", "later_one-2"}}) {
        plant(common_copy(), session_file_text(session_of(planted_id, "2025-03-04T05:06:09+00:00")));
        auto read = store::read_manual_diagnostic_session();
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->report_id, expected) << planted_id;
    }
    // Without the roaming copy there is nothing to fall back on, and the refused id is then
    // reported as an error.
    ASSERT_TRUE(platform::remove_file(roaming_copy()));
    plant(common_copy(), session_file_text(session_of("../x", "2025-03-04T05:06:09+00:00")));
    auto alone = store::read_manual_diagnostic_session();
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error(), common_copy().string() + ": invalid reportId");
}

TEST_F(SessionStoreTest, TheStateFollowsTheNewestTestCaseAndTheScopeOnlyAValidSession) {
    ManualDiagnosticSession session = session_of("r1", "2025-03-04T05:06:07+00:00");
    session.report_path = "p";
    auto begin = event_at("2025-03-04T05:06:08+00:00", "validation.case.begin");
    begin.details = json::Value{{"caseId", "first"}};
    // The copy keeps the time :08 but is placed after the end event of :09. That "second" is still
    // the open case shows that the order in the list decides, not the timestamps.
    auto again = begin;
    again.details = json::Value{{"caseId", "second"}};
    session.events = {begin, event_at("2025-03-04T05:06:09+00:00", "validation.case.end"), again};

    auto state = store::build_manual_diagnostics_state(session);
    EXPECT_EQ(state, (ManualDiagnosticsState{true, "r1", "2025-03-04T05:06:07+00:00", 3, "p",
                                             json::Value{{"caseId", "second"}}}));
    // An end event as the last one closes the open case; it carries no caseId, so it is not
    // matched to a particular begin.
    session.events.push_back(event_at("2025-03-04T05:06:10+00:00", "validation.case.end"));
    EXPECT_FALSE(store::build_manual_diagnostics_state(session).active_test_case);
    EXPECT_EQ(store::build_manual_diagnostics_state(std::nullopt), ManualDiagnosticsState{});

    store::publish_observation_scope(session);
    EXPECT_EQ(store::current_manual_diagnostic_binding(),
              (ManualDiagnosticBinding{"r1", "2025-03-04T05:06:07+00:00"}));
    // The parser accepts any text as the start, but the scope needs a real time. Publishing such a
    // session also clears the binding published just before, instead of leaving the old one in
    // force.
    session.started_at = "yesterday";
    store::publish_observation_scope(session);
    EXPECT_FALSE(store::current_manual_diagnostic_binding());
}

// The process has already seen the session when its files disappear, so an answer from memory
// would be wrong; the files have to be looked at again.
TEST_F(SessionStoreTest, AReloadAfterAnotherProcessRemovedTheSessionFindsNone) {
    ASSERT_TRUE(store::write_manual_diagnostic_session(session_of("r1", "2025-03-04T05:06:07+00:00"), false));
    // The outer result says whether the lookup worked, the inner bool whether there is a session.
    // Both are checked, here and after the removal.
    auto found = store::current_manual_diagnostic_session();
    ASSERT_TRUE(found);
    EXPECT_TRUE(*found);
    EXPECT_TRUE(store::current_manual_diagnostic_binding());
    ASSERT_TRUE(platform::remove_file(roaming_copy()));
    ASSERT_TRUE(platform::remove_file(common_copy()));
    auto gone = store::current_manual_diagnostic_session();
    ASSERT_TRUE(gone);
    // Missing files are a normal answer, false, and not an error.
    EXPECT_FALSE(*gone);
    EXPECT_EQ(store::refresh_manual_diagnostics_state(), ManualDiagnosticsState{});
    // The binding has to go along with the session, or later events would be bound to a report
    // that no longer exists.
    EXPECT_FALSE(store::current_manual_diagnostic_binding());
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
