// The plain-text report: golden texts of the whole report and of the evidence
// section, the header members its normalisation drops, the rounding, and that
// no stored text can forge a line or carry a secret into the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/build_info.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/text_report.h"
#include "report_fixtures.h"
#include "support/temp_machine.h"

namespace pyrrox::manual_diagnostics {
namespace {

using session_testing::event_at;
using session_testing::report_normalization;
using session_testing::secret_event;
using session_testing::secret_texts;
using session_testing::session_of;

// Without `ended_at` the optional is empty and the report takes its in-progress form; with it the
// report is completed and prints that text as its end time. Tests that compare the two forms need
// change nothing but this argument.
std::string render(const ManualDiagnosticSession& session, const std::optional<std::string>& ended_at = {}) {
    return render_manual_diagnostics_report(session, ended_at, report_normalization);
}

// What follows the evidence section: the validation block and the events.
std::string after_evidence(const std::string& text) {
    // The search includes the title's line break, so the cut starts at the title line itself. What
    // stands before it depends on the build's version and the machine's settings, which the caller
    // leaves to the golden test of a whole report.
    const auto at = text.find("Validation Cases (window evidence, not automatic pass)\n");
    // A report without the title gives an empty text, so the caller's comparison fails and shows
    // both texts; `substr` with `npos` would throw instead.
    return at == std::string::npos ? std::string() : text.substr(at);
}

// The validation block after its `cases` of report "r-1" with no case open,
// the block's empty line and the events' title.
std::string block_end_and_events_title() {
    // The drop count belongs to the process, not to the session, so an earlier test of the same
    // run may have raised it and a fixed 0 would make the result depend on the test order. It is
    // read at the moment of this call: no event may be dropped between the call and the render it
    // is compared with.
    return "  \"dropCountScope\": \"process lifetime; cross-process loss may be unknown\",\n"
           "  \"eventDropsInThisProcess\": " +
           std::to_string(store::manual_event_drop_count().load()) +
           ",\n"
           "  \"runId\": \"r-1\",\n"
           "  \"unfinishedCase\": false\n"
           "}\n"
           "\n"
           "Events\n"
           "------\n";
}

// The whole text is compared, so a changed order, space or default in any line fails here. A
// session without events still gets its validation block, with `cases` as `[]` on one line, and
// the events' title with nothing below it.
TEST(ManualTextReport, GoldenWithoutEvents) {
    // Must stand before the render and live as long as the test, because the evidence section
    // takes its values from the settings of the machine; with a fresh one the defaults are
    // certain.
    testing::TempMachine machine;
    // Taken from the build, so that a new version number does not break the golden text.
    const std::string version(build_info::kVersion);
    const std::string text = render(session_of("r-1", "2025-03-04T05:06:07+00:00"));
    // The evidence of a machine without settings: the policy's defaults.
    EXPECT_EQ(text,
              "Pyrrox Manual Diagnostics Report\n"
              "===================================\n"
              "\n"
              "Report ID: r-1\n"
              "Started At: 2025-03-04T05:06:07+00:00\n"
              "Ended At: IN-PROGRESS\n"
              "Status: in-progress\n"
              "Schema Version: 2\n"
              "App Version: " + version + "\n"
              "Platform: windows\n"
              "Context: repeated appVersion/platform JSON values inherit the report header; differing values are "
              "retained.\n"
              "Redaction: default; proxy URLs, tokens, secrets, device id, node ids, server hosts and node arrays "
              "are redacted; node names are kept, without any host, link or UUID in them.\n"
              "\n"
              "TCP-Only / M7 Evidence\n"
              "----------------------\n"
              "evidenceSchema: m7-tcp-only-v1\n"
              "appVersion: " + version + "\n"
              "dataPath: tcp-only\n"
              "serverUdpUnsupported: true\n"
              "networkProfile: stable\n"
              "nodeQualitySamplingEnabled: true\n"
              "limitedMuxEnabled: false\n"
              "preferredStreamBudget: 48\n"
              "proxyType: \"tun\"\n"
              "proxyMode: \"global\"\n"
              "nodeQualityTop:\n"
              "  []\n"
              "streamBudget:\n"
              "  {\n"
              "    \"connIdleSecs\": 300,\n"
              "    \"dataPath\": \"tcp-only\",\n"
              "    \"defaultMux\": false,\n"
              "    \"limitedMuxConcurrency\": null,\n"
              "    \"limitedMuxEnabled\": false,\n"
              "    \"networkProfile\": \"stable\",\n"
              "    \"note\": \"Server UDP unsupported; budget is TCP path only. Default Mux remains off (ADR DATA-005).\",\n"
              "    \"policyBufferSizeKb\": 512,\n"
              "    \"preferredStreamBudget\": 48\n"
              "  }\n"
              "note: Product servers do not support UDP; data path is TCP-only. Default Mux remains off (ADR DATA-005).\n"
              "\n"
              "Validation Cases (window evidence, not automatic pass)\n"
              "{\n"
              "  \"cases\": [],\n" +
                  block_end_and_events_title());
}

// Three events, one for each treatment of details: members that repeat the header, details that
// are null, and members that differ from the header. The expected text is built once and compared
// with both forms of the report.
TEST(ManualTextReport, GoldenEventsInProgressAndCompleted) {
    testing::TempMachine machine;
    const std::string version(build_info::kVersion);
    auto session = session_of("r-1", "2025-03-04T05:06:07+00:00");
    auto begin = event_at("2025-03-04T05:06:08+00:00", "validation.case.begin", "Case opened");
    // `platform` and `appVersion` equal the header's values and so vanish from the output, while
    // `target` stays. The ratio 12.3456 comes out as 12.35, rounded to two places, in the
    // validation block as well as in the event list.
    begin.details = {{"target", "web"}, {"platform", "windows"}, {"appVersion", version}, {"ratio", 12.3456}};
    session.events.push_back(begin);
    auto end = event_at("2025-03-04T05:06:09+00:00", "validation.case.end", "Case closed");
    // Null details must stay `null` in both places; they are not turned into an empty object.
    end.details = nullptr;
    session.events.push_back(end);
    auto kept = event_at("2025-03-04T05:06:10+00:00", "runtime.transition", "Connected");
    // Here both members differ from the header, so they are kept: dropping them would hide that
    // the event came from another platform or version. The nested `platform` equals the header's
    // and is dropped too, which shows that the rule reaches inner objects, and the object it
    // empties stays as `{}`.
    kept.details = {{"platform", "linux"}, {"appVersion", "0.0.1"}, {"count", 7}, {"nested", {{"platform", "windows"}}}};
    session.events.push_back(kept);
    // The block takes the two `validation.case.` events without their messages; the third event
    // appears in the numbered list alone. Members print in the order of their names, not in the
    // order they were set above. The begin has its end, so the shared ending with `unfinishedCase`
    // false fits.
    const std::string cases_and_events =
        "Validation Cases (window evidence, not automatic pass)\n"
        "{\n"
        "  \"cases\": [\n"
        "    {\n"
        "      \"at\": \"2025-03-04T05:06:08+00:00\",\n"
        "      \"details\": {\n"
        "        \"ratio\": 12.35,\n"
        "        \"target\": \"web\"\n"
        "      },\n"
        "      \"event\": \"validation.case.begin\"\n"
        "    },\n"
        "    {\n"
        "      \"at\": \"2025-03-04T05:06:09+00:00\",\n"
        "      \"details\": null,\n"
        "      \"event\": \"validation.case.end\"\n"
        "    }\n"
        "  ],\n" +
        block_end_and_events_title() +
        "1. [2025-03-04T05:06:08+00:00] validation.case.begin - Case opened\n"
        "   {\n"
        "     \"ratio\": 12.35,\n"
        "     \"target\": \"web\"\n"
        "   }\n"
        "\n"
        "2. [2025-03-04T05:06:09+00:00] validation.case.end - Case closed\n"
        "   null\n"
        "\n"
        "3. [2025-03-04T05:06:10+00:00] runtime.transition - Connected\n"
        "   {\n"
        "     \"appVersion\": \"0.0.1\",\n"
        "     \"count\": 7,\n"
        "     \"nested\": {},\n"
        "     \"platform\": \"linux\"\n"
        "   }\n"
        "\n";
    const std::string in_progress = render(session);
    EXPECT_EQ(after_evidence(in_progress), cases_and_events);
    // An end time changes the header lines and must leave the cases and events as they were, so
    // the same expected text serves again.
    const std::string completed = render(session, "2025-03-04T05:07:00+00:00");
    EXPECT_NE(completed.find("Ended At: 2025-03-04T05:07:00+00:00\nStatus: completed\n"), std::string::npos);
    EXPECT_EQ(after_evidence(completed), cases_and_events);

    // A later begin without its end leaves the case unfinished.
    session.events.push_back(event_at("2025-03-04T05:06:11+00:00", "validation.case.begin", "Again"));
    // The order counts, not the mere presence of an end: begin, end, begin leaves the last begin
    // open. The member is the last of its block, hence no comma before the line break.
    EXPECT_NE(render(session).find("\"unfinishedCase\": true\n"), std::string::npos);
}

// Calls the section's renderer directly, so neither a session nor a temporary machine is needed:
// the evidence comes from the table and the version from the build.
TEST(ManualTextReport, EvidenceSectionTakesDefaultsForMissingOrMistypedMembers) {
    const std::string version(build_info::kVersion);
    // The lines from `preferredStreamBudget` to `streamBudget` are absent here because those
    // members have no default: without a usable value their line is left out. The defaults also
    // differ from a fresh machine's evidence, where quality sampling is true and the note is
    // longer.
    const std::string defaults = "TCP-Only / M7 Evidence\n"
                                 "----------------------\n"
                                 "evidenceSchema: m7-tcp-only-v1\n"
                                 "appVersion: " + version + "\n"
                                 "dataPath: tcp-only\n"
                                 "serverUdpUnsupported: true\n"
                                 "networkProfile: stable\n"
                                 "nodeQualitySamplingEnabled: false\n"
                                 "limitedMuxEnabled: false\n"
                                 "note: Server UDP unsupported; TCP-only data path.\n"
                                 "\n";
    struct Case {
        const char* name;
        json::Value evidence;
        std::string expected;
    };
    // A wrong type counts as a missing member: the budget -4 leaves its line out, and the null
    // note gives the default note. The `appVersion` 9.9.9 never shows, since the build's version
    // is printed whatever the evidence says. A null `proxyMode` is different from a missing one
    // and prints as `null`. Rounding applies inside arrays too: 41.257 becomes 41.26.
    const std::vector<Case> cases = {
        {"not an object", json::Value::array({1, 2}), defaults},
        {"mistyped members",
         {{"evidenceSchema", 3}, {"serverUdpUnsupported", "no"}, {"preferredStreamBudget", -4},
          {"appVersion", "9.9.9"}, {"note", nullptr}},
         defaults},
        {"every member",
         {{"evidenceSchema", "s"}, {"dataPath", "d"}, {"serverUdpUnsupported", false},
          {"networkProfile", "throughput"}, {"nodeQualitySamplingEnabled", true}, {"limitedMuxEnabled", true},
          {"preferredStreamBudget", 96}, {"proxyType", "tun"}, {"proxyMode", nullptr},
          {"nodeQualityTop", json::Value::array({{{"rank", 1}, {"rttMs", 41.257}}})},
          {"streamBudget", json::Value::object()}, {"note", "n"}},
         "TCP-Only / M7 Evidence\n"
         "----------------------\n"
         "evidenceSchema: s\n"
         "appVersion: " + version + "\n"
         "dataPath: d\n"
         "serverUdpUnsupported: false\n"
         "networkProfile: throughput\n"
         "nodeQualitySamplingEnabled: true\n"
         "limitedMuxEnabled: true\n"
         "preferredStreamBudget: 96\n"
         "proxyType: \"tun\"\n"
         "proxyMode: null\n"
         "nodeQualityTop:\n"
         "  [\n"
         "    {\n"
         "      \"rank\": 1,\n"
         "      \"rttMs\": 41.26\n"
         "    }\n"
         "  ]\n"
         "streamBudget:\n"
         "  {}\n"
         "note: n\n"
         "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render_tcp_only_evidence_section(c.evidence), c.expected) << c.name;
}

// The report is read line by line, so a stored text that could start a new line could pass for a
// header or for another event.
TEST(ManualTextReport, StoredLineBreaksCannotForgeLinesAndSecretsStayOut) {
    testing::TempMachine machine;
    auto session = session_of("r-1", "2025-03-04T05:06:07+00:00");
    // A harmless event comes first, to pin the plain form and the empty line that must separate it
    // from the hostile one after it.
    session.events.push_back(event_at("2025-03-04T05:06:08+00:00", "probe.event", "plain"));
    session.events.push_back(event_at("2025-03-04T05:06:09+00:00", "probe.key\r\nStatus: completed",
                                      "failed\nStatus: completed\r2. [x] forged - line"));
    // Stands third, so the event after it must carry the number 4 below.
    session.events.push_back(secret_event("2025-03-04T05:06:10+00:00"));
    // Every kind of line break, and ESC, in a key and a message.
    session.events.push_back(event_at("2025-03-04T05:06:11+00:00", "k\xC2\x85x\xE2\x80\xA8y",
                                      "m\xE2\x80\xA9" "3. [z] forged\x1B[1A"));
    const std::string text = render(session);
    // Each break becomes a visible escape, and `\r\n` becomes two of them, so the key and the
    // message stay on the event's own line and nothing of the stored text is lost.
    EXPECT_NE(text.find("2. [2025-03-04T05:06:09+00:00] probe.key\\r\\nStatus: completed - failed\\n"
                        "Status: completed\\r2. [x] forged - line\n   {}\n\n"),
              std::string::npos)
        << text;
    // In the literal above, the message is split before its `3` because a hex escape takes in all
    // hex digits that follow: unsplit, the `3` would become part of the escape.
    EXPECT_NE(text.find("4. [2025-03-04T05:06:11+00:00] k\\u0085x\\u2028y - m\\u20293. [z] forged\\u001b[1A\n"),
              std::string::npos)
        << text;
    // The leading line break matters: the words themselves do appear inside event 2, and are a
    // forgery only at the start of a line. The genuine status line reads in-progress.
    EXPECT_EQ(text.find("\nStatus: completed"), std::string::npos);
    // Searches the whole report, not just the events, for the raw bytes. The report's own line
    // break is `\n`, so it is not in this list.
    for (const char* raw : {"\r", "\x1B", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
    EXPECT_NE(text.find("1. [2025-03-04T05:06:08+00:00] probe.event - plain\n   {}\n\n2. ["), std::string::npos);
    for (const std::string& leak : secret_texts()) {
        EXPECT_EQ(text.find(leak), std::string::npos) << leak << " in " << text;
    }
}

// Guards against a walk over the details that fails on deep nesting. The check is mainly that the
// render returns at all; of the output just the head of the event is compared.
TEST(ManualTextReport, DetailsOfAnyDepthRender) {
    testing::TempMachine machine;
    // A fraction at the innermost place, so that the rounding has a number to reach below all the
    // arrays.
    json::Value deep = 1.005;
    // Each pass wraps the value so far in one more array, so the number ends up inside 1000 of
    // them.
    for (int i = 0; i < 1000; ++i) deep = json::Value::array({deep});
    // Neither "s" nor the event's "a1" is a time: the report prints both as stored and does not
    // need to parse them.
    auto session = session_of("r-1", "s");
    auto event = event_at("a1");
    event.details = {{"deep", deep}};
    session.events.push_back(event);
    const std::string text = render(session);
    EXPECT_NE(text.find("1. [a1] probe.event - Probe\n   {\n"), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
