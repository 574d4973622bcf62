/*
 * Builds progress events for a diagnostic run and compares them with exact JSON text, so key
 * order, spacing and null values all count. A step id, label, status, position and optional
 * message go in; the payload builder settles the label and message shown, adds their translation
 * keys and stamps the time from the clock it is given. Most tests call that builder directly with
 * a fake clock, while one sends an event through a recording host and checks what the host
 * received. The last test ties the keys to the English page catalogue, so a new text needs an
 * entry there as well.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/one_click/recording_host.h"
#include "support/build_paths.h"
#include "support/fake_time.h"

namespace pyrrox::one_click {
namespace progress_test {

using testing::FakeTime;

// Holds the time a fresh FakeTime gives, as key and value without a trailing comma. The expected
// texts supply the comma themselves, which lets them be split anywhere around the placeholder.
constexpr std::string_view kAt = R"("at":"2025-03-04T05:06:07+00:00")";

// One call and its whole expected output. The first five members are passed to the payload builder
// unchanged; the last is compared after with_at has filled in the time.
struct Case {
    std::string step, label, status;
    std::uint32_t current;
    // No value means the caller gave no message. A step may then still get a standard text, as the
    // finished throughput case does, or stay null, as the start case does.
    std::optional<std::string> message;
    std::string expected;  // the whole event, with kAt where the time stands
};

// Replaces the first placeholder, four characters long, with kAt. A text without the placeholder
// makes find return npos, and replace then throws std::out_of_range, so every expected text must
// contain it once.
std::string with_at(std::string text) {
    auto at = text.find("@AT@");
    return text.replace(at, 4, kAt);
}

TEST(DiagnosticProgressTest, BuildsTheWholeEventWithItsKeys) {
    // The cases show which inputs survive. A known step gets its table label whatever the caller
    // wrote: "诊断超时完成" goes out as "诊断完成". The unknown step "Start" keeps its own label and has a
    // null labelKey, yet its message still gets a key. For messages, a known opening is split from
    // the rest, so "budgetMs=90000" yields the detail "90000", and an opening with nothing behind
    // it yields an empty detail rather than null. A running connect step replaces the caller's
    // text altogether.
    const std::vector<Case> cases = {
        {"start", "初始化诊断", "running", 1, std::nullopt,
         R"({"step":"start","label":"初始化诊断","status":"running","current":1,"total":13,"message":null,@AT@,)"
         R"("labelKey":"diagnostics.progressStep.start","messageKey":null,"messageArgs":null})"},
        {"done", "诊断超时完成", "warn", 13, "报告已生成：C:/r.txt；renderMs=4 totalMs=9 timedOut=true",
         R"({"step":"done","label":"诊断完成","status":"warn","current":13,"total":13,)"
         R"("message":"报告已生成：C:/r.txt；renderMs=4 totalMs=9 timedOut=true",@AT@,)"
         R"("labelKey":"diagnostics.progressStep.done","messageKey":"diagnostics.progressMessage.reportWrittenAt",)"
         R"("messageArgs":{"detail":"C:/r.txt；renderMs=4 totalMs=9 timedOut=true"}})"},
        {"done", "诊断完成", "done", 13, "报告已生成：/home/u/Downloads/a.txt",
         R"({"step":"done","label":"诊断完成","status":"done","current":13,"total":13,"message":"报告已生成",@AT@,)"
         R"("labelKey":"diagnostics.progressStep.done","messageKey":"diagnostics.progressMessage.reportWritten",)"
         R"("messageArgs":null})"},
        {"done", "诊断完成", "done", 13, std::nullopt,
         R"({"step":"done","label":"诊断完成","status":"done","current":13,"total":13,"message":null,@AT@,)"
         R"("labelKey":"diagnostics.progressStep.done","messageKey":null,"messageArgs":null})"},
        {"done", "诊断已为清缓存让出网络控制权", "warn", 13, "已保存采集结果：",
         R"({"step":"done","label":"诊断完成","status":"warn","current":13,"total":13,"message":"已保存采集结果：",)"
         R"(@AT@,"labelKey":"diagnostics.progressStep.done",)"
         R"("messageKey":"diagnostics.progressMessage.collectedResultsSaved","messageArgs":{"detail":""}})"},
        {"throughput", "检测当前节点 TCP 下载能力与 YouTube 入口路径", "done", 7, std::nullopt,
         R"({"step":"throughput","label":"检测当前节点 TCP 下载能力","status":"done","current":7,"total":13,)"
         R"("message":"当前节点 TCP 下载能力采样完成",@AT@,"labelKey":"diagnostics.progressStep.throughput",)"
         R"("messageKey":"diagnostics.progressMessage.throughputSampled","messageArgs":null})"},
        {"throughput", "x", "failed", 7, "TCP 下载能力采样失败：timeout",
         R"({"step":"throughput","label":"检测当前节点 TCP 下载能力","status":"failed","current":7,"total":13,)"
         R"("message":"TCP 下载能力采样失败：timeout",@AT@,"labelKey":"diagnostics.progressStep.throughput",)"
         R"("messageKey":"diagnostics.progressMessage.throughputFailed","messageArgs":{"detail":"timeout"}})"},
        {"connect", "连接或复用当前节点", "running", 4, "ignored",
         R"({"step":"connect","label":"连接或复用当前节点","status":"running","current":4,"total":13,)"
         R"("message":"正在启动 TUN 与路由接管",@AT@,"labelKey":"diagnostics.progressStep.connect",)"
         R"("messageKey":"diagnostics.progressMessage.startingTakeover","messageArgs":null})"},
        // An error text keeps its place and has no key; case and blanks are not special.
        {"connect", "连接或复用当前节点", "Running ", 4, "kernel refused \"tun0\"",
         R"({"step":"connect","label":"连接或复用当前节点","status":"Running ","current":4,"total":13,)"
         R"("message":"kernel refused \"tun0\"",@AT@,"labelKey":"diagnostics.progressStep.connect",)"
         R"("messageKey":null,"messageArgs":null})"},
        {"deadline", "诊断采集预算已耗尽，进入安全恢复", "warn", 9, "budgetMs=90000",
         R"({"step":"deadline","label":"诊断采集预算已耗尽，进入安全恢复","status":"warn","current":9,"total":13,)"
         R"("message":"budgetMs=90000",@AT@,"labelKey":"diagnostics.progressDeadline.safeRecovery",)"
         R"("messageKey":"diagnostics.progressMessage.budget","messageArgs":{"detail":"90000"}})"},
        {"Start", "my own label", "running", 1, "目标节点校验失败：诊断目标节点名称为空",
         R"({"step":"Start","label":"my own label","status":"running","current":1,"total":13,)"
         R"("message":"目标节点校验失败：诊断目标节点名称为空",@AT@,"labelKey":null,)"
         R"("messageKey":"diagnostics.progressMessage.targetCheckFailed","messageArgs":{"detail":"诊断目标节点名称为空"}})"},
    };
    // One clock serves all cases and is not advanced, which is why a single kAt fits every
    // expected text.
    FakeTime time;
    for (const auto& c : cases) {
        // The step and status are printed on failure because all cases share this one assertion
        // and the loop index would not be shown.
        EXPECT_EQ(diagnostic_progress_payload(c.step, c.label, c.status, c.current, c.message, time),
                  with_at(c.expected))
            << c.step << "/" << c.status;
    }
}

// A step whose work was skipped says so beside its status, which stays the
// run's: by its message that says it, or by the caller's word.
TEST(DiagnosticProgressTest, AStepWhoseWorkWasSkippedIsMarkedSoWhateverItsStatus) {
    FakeTime time;
    // The leading comma and closing brace are part of the text, so the mark has to be the last key
    // of the event and not merely appear somewhere in it.
    const std::string tail = R"(,"skipped":true})";
    // The size is compared first because the subtraction is unsigned: a payload shorter than the
    // tail would wrap round to a huge offset and make compare throw.
    const auto marked = [&](const std::string& payload) {
        return payload.size() >= tail.size() && payload.compare(payload.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The first four calls leave out the last argument and are marked through their message alone,
    // under "done" as well as "warn".
    EXPECT_TRUE(marked(diagnostic_progress_payload("throughput", "x", "done", 7, std::string(kMsgThroughputSkipped), time)));
    EXPECT_TRUE(marked(diagnostic_progress_payload("throughput", "x", "done", 7, std::string(kMsgThroughputBudgetSkipped), time)));
    EXPECT_TRUE(marked(diagnostic_progress_payload("public-ip-after", "x", "warn", 8, std::string(kMsgPublicIpAfterSkipped), time)));
    EXPECT_TRUE(marked(diagnostic_progress_payload("traffic", "x", "warn", 9, std::string(kMsgTrafficSkipped), time)));
    // Here no message is given and the step is still running, so the mark can come from nothing
    // but the final argument.
    EXPECT_TRUE(marked(diagnostic_progress_payload("public-ip-after", "x", "running", 8, std::nullopt, time, true)));
    // Same input as the first call above, now checked for its status: being skipped must not turn
    // "done" into something else.
    const std::string kept = diagnostic_progress_payload("throughput", "x", "done", 7, std::string(kMsgThroughputSkipped), time);
    EXPECT_NE(kept.find(R"("status":"done")"), std::string::npos) << kept;
    // Work that was done carries no mark at all.
    for (const auto& payload : {diagnostic_progress_payload("throughput", "x", "done", 7, std::nullopt, time),
                                diagnostic_progress_payload("public-ip-after", "x", "running", 8, std::nullopt, time),
                                diagnostic_progress_payload("wait-connected", "x", "done", 5, std::nullopt, time)}) {
        // Searches for the bare word, so even "skipped":false would fail. Readers of the event
        // must treat a missing key as work that was done.
        EXPECT_EQ(payload.find("skipped"), std::string::npos) << payload;
    }
}

// Pins ids, labels and order together. Moving a step in the table changes the position reported
// for it and for its neighbours, so this list has to change with it.
TEST(DiagnosticProgressTest, EveryTableStepKeepsItsLabelAndPosition) {
    const std::vector<std::pair<std::string, std::string>> labels = {
        {"start", "初始化诊断"},          {"preflight", "采集诊断前状态"},
        {"public-ip-before", "检测诊断前出口 IP"}, {"connect", "连接或复用当前节点"},
        {"wait-connected", "等待连接状态稳定"}, {"runtime-after", "采集连接后运行态"},
        {"throughput", "检测当前节点 TCP 下载能力"}, {"public-ip-after", "检测连接后出口 IP"},
        {"traffic", "采集流量与代理诊断"}, {"recovery", "恢复诊断前网络状态"},
        {"final-snapshot", "采集恢复后状态"}, {"report", "生成诊断报告"},
        {"done", "诊断完成"}};
    auto steps = progress_steps();
    // Stops the test on a length mismatch, since the loop indexes labels by the size of steps.
    ASSERT_EQ(steps.size(), labels.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].id, labels[i].first);
        EXPECT_EQ(steps[i].label, labels[i].second);
        // Positions count from one: index 0 is "start" at 1, and index 12 is "done" at 13, equal
        // to the total in the events.
        EXPECT_EQ(steps[i].current, i + 1);
    }
}

// The fraction grows in groups of three digits, and the smallest group that loses nothing is used.
// Zero nanoseconds gives no fraction, 250 ms gives .250, and 250'000'100 ns needs all nine digits,
// .250000100, with its trailing zeros kept.
TEST(DiagnosticProgressTest, TheTimeHasTheFewestExactDigits) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
        {std::chrono::nanoseconds{0}, "2026-01-02T03:04:05+00:00"},
        {std::chrono::milliseconds{250}, "2026-01-02T03:04:05.250+00:00"},
        {std::chrono::microseconds{250'001}, "2026-01-02T03:04:05.250001+00:00"},
        {std::chrono::nanoseconds{250'000'100}, "2026-01-02T03:04:05.250000100+00:00"},
    };
    for (const auto& [past, at] : cases) {
        // A new clock for each case, set to 2026-01-02 03:04:05, keeps the spans from adding up
        // across cases.
        FakeTime time(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3} +
                      std::chrono::minutes{4} + std::chrono::seconds{5});
        time.advance(past);
        auto payload = diagnostic_progress_payload("report", "", "running", 12, std::nullopt, time);
        // The quotes on both sides pin the whole value, so extra digits or another offset form
        // cannot pass as a partial match.
        EXPECT_NE(payload.find(R"("at":")" + at + "\""), std::string::npos) << payload;
    }
}

using test_support::RecordingHost;

TEST(DiagnosticProgressTest, GoesOutAsDiagnosticProgressAndALostEventIsNoFault) {
    RecordingHost host;
    // The host keeps the event and then reports failure, so the test sees both that the event was
    // sent and that the failure does not reach the caller.
    host.refuse = true;
    emit_diagnostic_progress(host, "report", "生成诊断报告", "done", 12, std::string(kMsgPreflightReportWritten));
    // Exactly one entry also means a refused event is not sent again. The check must stop the test
    // here, because the next lines read the first element.
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].first, "diagnostic-progress");
    // Rebuilding the payload from host.time matches only if the emitter took its timestamp from
    // the host's clock; the system clock would give another "at".
    EXPECT_EQ(host.events[0].second,
              diagnostic_progress_payload("report", "生成诊断报告", "done", 12,
                                          std::string(kMsgPreflightReportWritten), host.time));
    EXPECT_NE(host.events[0].second.find(R"("messageKey":"diagnostics.progressMessage.preflightReportWritten")"),
              std::string::npos);
}

TEST(DiagnosticProgressTest, ThePageCatalogueHasEveryKeyAnEventNames) {
    // Reads the catalogue from the source tree, not from a copy beside the test program.
    std::ifstream in(pyrrox::testing::source_dir() / "frontend/src/i18n/packs/en.json");
    ASSERT_TRUE(in);
    const auto english = json::Value::parse(in);
    for (const auto& step : progress_steps()) {
        EXPECT_TRUE(english.contains(*progress_label_key(step.id, step.label))) << step.id;
    }
    // Deadline labels are looked up under a step id of their own, and each label has its own key,
    // so the table loop above does not reach them.
    for (std::string_view label : {kDeadlineFinalizeEarly, kDeadlineSkipCollection, kDeadlineSafeRecovery}) {
        auto key = progress_label_key(kDeadlineStep, label);
        ASSERT_TRUE(key) << label;
        EXPECT_TRUE(english.contains(*key)) << *key;
    }
    for (std::string_view text :
         {kMsgStartingTakeover, kMsgRuntimeTakenOver, kMsgKeptExistingSession, kMsgRuntimeUnchanged,
          kMsgTemporaryConnectionCleared, kMsgThroughputSampling, kMsgThroughputSampled, kMsgThroughputAverage,
          kMsgThroughputSkipped, kMsgThroughputLimited, kMsgThroughputPartial, kMsgThroughputFailed,
          kMsgThroughputInvalid, kMsgPublicIpAfterSkipped, kMsgTrafficSkipped, kMsgBudget, kMsgTargetCheckFailed,
          kMsgPreflightReportWritten, kMsgReportWritten, kMsgReportWrittenAt, kMsgCollectedResultsSaved}) {
        // The added "x" plays the variable part. A text that is an opening matches and returns "x"
        // as its detail.
        auto key = progress_message_key(std::string(text) + "x");
        // A text that must match whole finds no key with the "x" behind it, or one without a
        // detail, so it is looked up again as it stands.
        if (!key || !key->detail) key = progress_message_key(text);  // a whole text
        ASSERT_TRUE(key) << text;
        ASSERT_TRUE(english.contains(key->key)) << key->key;
        // A text followed by a variable part shows it as {detail}.
        const bool shows_detail = english[key->key].get<std::string>().find("{detail}") != std::string::npos;
        // Checked in both directions: a placeholder without a detail would stay unfilled on the
        // page, and a detail without a placeholder would be lost.
        EXPECT_EQ(shows_detail, key->detail.has_value()) << key->key;
    }
}

}  // namespace progress_test
}  // namespace pyrrox::one_click
