// Program routing switched off and on while N synthetic flows are live, end
// to end: the GUI stand-in saves frozen program rules and connects "tun", the
// built host's publisher drives the stand-in kernel (its flow channel in the
// environment, Debian's v2ray as the node). For each N the flows are opened
// (destinations in 198.51.100.0/24: data only, the flow channel dials
// nothing), then the page's switch writes the control with a new
// `modeRevision`. Measured from just before that command to
//   (a) the journal's `confirmedModeRevision` at the new revision with the
//       wanted mode confirmed, and
//   (b) `cleanup.attempted` for it with every one of the N flows reported
//       closed by the flow channel;
// median and worst of the runs, and the publisher passes the clean-up took
// (the clean-up record's states in the journal: one call, one pass). The
// close events' stamps give where the time goes (per DELETE, between passes),
// and the guard (in full and over a pass's kept answer), the re-reads and a
// DELETE are timed once per N in this process against the live kernel and
// files, among them a bare DELETE of a live connection, which each clean-up
// DELETE is set against. No timed assertion: a set-up or a switch that does
// not finish fails with what it saw.
//
//   cmake --build build --target program_routing_mode_switch_bench
//   tests/support/in_network_namespace build/bench/program_routing_mode_switch_bench
// MODE_SWITCH_FLOWS=0,16 and MODE_SWITCH_RUNS=2 in the environment pick
// other counts and runs.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/program_routing/rules/acceptance.h"
#include "services/program_routing/rules/connections.h"
#include "services/program_routing/hot/control_api.h"
#include "services/program_routing/hot/hot_end_to_end_fixture.h"
#include "services/program_routing/hot/program_rule_settings.h"
#include "services/program_routing/observer/api_identity_proof.h"
#include "support/flow_client.h"

namespace pyrrox::program_routing_hot {
namespace {

using end_to_end::HotEndToEnd;
namespace pr = pyrrox::program_routing;
using runtime_state::RuntimeStatus;
using testing_support::content_settings;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::array<const char*, 3> kPrograms = {"C:\\Apps\\alpha.exe", "C:\\Apps\\beta.exe", "C:\\Apps\\gamma.exe"};
constexpr auto kPoll = 5ms;
// Far beyond any figure seen; only a switch that is stuck reaches it.
constexpr auto kSwitchLimit = 20min;
// Close events further apart than this belong to different publisher passes
// (a pass sleeps 150 ms; one DELETE takes a few milliseconds).
constexpr auto kBatchGap = 75ms;
constexpr const char* kUnknownConnection = "00000000-0000-4000-8000-000000000000";
constexpr std::size_t kBareDeletes = 30;
constexpr const char* kBareDeleteName = "bare DELETE of a live connection";

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::vector<std::size_t> flow_counts() {
    std::vector<std::size_t> counts;
    const char* text = std::getenv("MODE_SWITCH_FLOWS");
    std::stringstream list(text && *text ? text : "0,16,256,1024,4096");
    for (std::string item; std::getline(list, item, ',');) counts.push_back(std::stoul(item));
    return counts;
}

int run_count() {
    const char* text = std::getenv("MODE_SWITCH_RUNS");
    return text && *text ? std::stoi(text) : 5;
}

// The mode confirmed and no clean-up of it open.
bool settled(const pr::Journal& j) {
    return j.confirmed_mode_revision == j.mode_revision &&
           (j.cleanup.mode_revision != j.mode_revision || j.cleanup.attempted);
}

int processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// One measured mode change.
struct Switch {
    double confirmed_ms = 0;    // (a)
    double cleaned_ms = 0;      // (b)
    double command_ms = 0;      // the stand-in's command, the control write inside it
    double first_close_ms = 0;  // the first DELETE seen
    double tail_ms = 0;         // the last close to (b)
    std::size_t passes = 0;
    std::size_t batches = 0;
    std::vector<double> delete_gaps;  // between closes within one pass
    std::vector<double> batch_gaps;   // the last close of one pass to the first of the next
    std::size_t captured = 0;
    bool limited = false;
    std::set<std::string> errors;  // `modeError` and `sourceError` codes seen meanwhile
    std::size_t largest_ids = 0;   // ids + roundIds of the largest journal read
    double largest_read_ms = 0;    // the fixture's read of that journal
};

struct Timing {
    std::string name;
    double median_ms = 0;
    std::string failure;
};

// Median of `count` calls of `call`, or the first failure.
template <class Call>
Timing time_calls(std::string name, int count, Call call) {
    Timing timing{std::move(name), 0, {}};
    std::vector<double> each;
    for (int i = 0; i < count; ++i) {
        const auto begin = Steady::now();
        auto result = call();
        each.push_back(ms(Steady::now() - begin));
        if (!result) {
            timing.failure = result.error();
            return timing;
        }
    }
    timing.median_ms = median(each);
    return timing;
}

class ModeSwitchBench : public HotEndToEnd {
protected:
    // N flows of the three programs in turn, each answered with an id.
    std::vector<std::string> open_flows(testing::FlowClient& flows, std::size_t n) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < n; ++i) {
            const int port = 10000 + static_cast<int>(next_port_++ % 50000);
            const std::string destination = "198.51.100." + std::to_string(1 + i % 254) + ":443";
            auto flow = flows.open("tun-in", "tcp", "172.19.0.1:" + std::to_string(port), destination,
                                   kPrograms[i % kPrograms.size()]);
            if (!flow.contains("id")) {
                ADD_FAILURE() << "flow " << i << " of " << n << " not opened: " << flow.dump();
                return {};
            }
            ids.push_back(flow["id"]);
        }
        return ids;
    }

    // The page's switch to `enabled` with `ids` live, measured.
    std::optional<Switch> measure(testing::FlowClient& flows, const std::vector<std::string>& ids, bool enabled) {
        const auto before = journal();
        if (!before || !settled(*before)) {
            ADD_FAILURE() << "the mode is not settled before the switch: " << journal_text();
            return std::nullopt;
        }
        const std::uint64_t m = before->mode_revision + 1;
        const std::size_t base = flows.closed().size();

        std::atomic<bool> stop{false};
        std::atomic<std::size_t> closed{base};
        std::thread reader([&] {
            while (!stop) {
                flows.read_events(20ms);
                closed = flows.closed().size();
            }
        });

        Switch s;
        const auto t0 = Steady::now();
        const std::string answer =
            command(enabled ? "program-routing on " + std::to_string(intent_) + " " + std::to_string(saved_revision_)
                            : "program-routing off " + std::to_string(intent_));
        s.command_ms = ms(Steady::now() - t0);
        std::optional<Steady::time_point> confirmed, attempted;
        std::set<std::pair<std::size_t, bool>> states;
        std::optional<pr::Journal> last;
        while (answer == "ok" && Steady::now() - t0 < kSwitchLimit) {
            const auto r0 = Steady::now();
            last = journal();
            const double read_ms = ms(Steady::now() - r0);
            if (last) {
                if (last->mode_error) s.errors.insert("modeError " + *last->mode_error);
                if (last->source_error) s.errors.insert("sourceError " + *last->source_error);
                if (!confirmed && last->confirmed_mode_revision == m && last->confirmed_enabled == enabled) {
                    confirmed = r0;
                }
                const pr::Cleanup& c = last->cleanup;
                if (c.mode_revision == m) {
                    states.insert({c.ids.size(), c.attempted});
                    s.captured = std::max(s.captured, c.ids.size());
                    if (c.ids.size() + c.round_ids.size() >= s.largest_ids) {
                        s.largest_ids = c.ids.size() + c.round_ids.size();
                        s.largest_read_ms = read_ms;
                    }
                    if (!attempted && c.attempted) {
                        attempted = r0;
                        s.limited = c.limited || c.capture_limited;
                    }
                }
            }
            if (confirmed && attempted && closed >= base + ids.size()) break;
            std::this_thread::sleep_until(r0 + kPoll);
        }
        stop = true;
        reader.join();

        if (answer != "ok") {
            ADD_FAILURE() << "the switch was refused: " << answer;
            return std::nullopt;
        }
        std::vector<testing::FlowClient::ClosedFlow> closes(flows.closed().begin() + static_cast<long>(base),
                                                            flows.closed().end());
        std::set<std::string> closed_ids;
        for (const auto& c : closes) closed_ids.insert(c.id);
        std::size_t missing = 0;
        for (const auto& id : ids) missing += closed_ids.count(id) ? 0 : 1;
        if (!confirmed || !attempted || missing > 0) {
            ADD_FAILURE() << "after " << ms(Steady::now() - t0) << " ms: confirmed " << confirmed.has_value()
                          << ", clean-up attempted " << attempted.has_value() << ", " << missing << " of " << ids.size()
                          << " flows not closed; journal " << (last ? last->serialize() : std::string("none"));
            return std::nullopt;
        }
        if (s.limited || s.captured != ids.size()) {
            ADD_FAILURE() << "the clean-up captured " << s.captured << " of " << ids.size() << " flows"
                          << (s.limited ? " and is limited" : "") << "; journal " << last->serialize();
            return std::nullopt;
        }

        s.confirmed_ms = ms(*confirmed - t0);
        Steady::time_point done = *attempted;
        if (!closes.empty()) {
            done = std::max(done, closes.back().at);
            s.first_close_ms = ms(closes.front().at - t0);
            s.tail_ms = ms(done - closes.back().at);
            s.batches = 1;
            for (std::size_t i = 1; i < closes.size(); ++i) {
                const auto gap = closes[i].at - closes[i - 1].at;
                if (gap > kBatchGap) {
                    ++s.batches;
                    s.batch_gaps.push_back(ms(gap));
                } else {
                    s.delete_gaps.push_back(ms(gap));
                }
            }
        }
        s.cleaned_ms = ms(done - t0);
        // The capture's own state (all ids, not attempted) is written by the
        // pass that also makes the first clean-up call; every later state is
        // one more call, one more pass.
        s.passes = states.size() - (states.count({ids.size(), false}) ? 1 : 0);
        return s;
    }

    // The steps of one clean-up DELETE, each timed from this process against
    // the live kernel and files, with `n` flows listed.
    std::vector<Timing> time_delete_steps(testing::FlowClient& flows, std::size_t n) {
        std::vector<Timing> timings;
        const pr::Journal j = *journal();
        const ControlApiOps ops = system_control_api_ops();
        auto client = routing_observer::kernel_control_api_client();
        if (!client || !*client) return {{"control-API client", 0, client ? "none" : client.error()}};
        http::Client& c = **client;
        std::size_t listing_bytes = 0;
        const OwnerGuard guard = [&](const Journal& x) { return verify_kernel_api_owner(x, ops); };
        timings.push_back(time_calls("owner guard", 30, [&] { return verify_kernel_api_owner(j, ops); }));
        // A later guard of a pass, over the answer its first guard kept.
        ControlApiOps kept_ops = ops;
        kept_ops.pass_owner_proof = std::make_shared<PassOwnerProof>();
        if (auto first = verify_kernel_api_owner(j, kept_ops); !first) {
            timings.push_back({"owner guard, answer kept", 0, first.error()});
        } else {
            timings.push_back(time_calls("owner guard, answer kept", 30, [&] { return verify_kernel_api_owner(j, kept_ops); }));
        }
        // What one guard does twice each.
        timings.push_back(time_calls("guard part: runtime state read", 30, [&] { return ops.load_runtime_state(); }));
        if (j.core) {
            timings.push_back(time_calls("guard part: kernel process identity", 30,
                                         [&] { return ops.verify_process_identity(*j.core); }));
            timings.push_back(time_calls("guard part: port owner tables", 30, [&]() -> Result<void> {
                if (ops.observe_api_port_owner(j.core->core_pid, j.api_port) != pr::ApiOwnerVerdict::confirmed) {
                    return fail("the owner tables do not confirm the kernel");
                }
                return {};
            }));
        }
        timings.push_back(time_calls("GET /configs, guarded", 30, [&] {
            return read_kernel_api(c, j, ApiReadPurpose::toggle_cleanup_mode, guard, ops);
        }));
        const OwnerGuard no_guard = [](const Journal&) -> Result<void> { return {}; };
        timings.push_back(time_calls("GET /configs, unguarded", 30, [&] {
            return read_kernel_api(c, j, ApiReadPurpose::toggle_cleanup_mode, no_guard, ops);
        }));
        timings.push_back(
            time_calls("journal re-read (locked)", 30, [&] { return pr::load_program_rules_journal(routing_dir()); }));
        timings.push_back(
            time_calls("control re-read (locked)", 30, [&] { return pr::load_acceptance_control(routing_dir()); }));
        timings.push_back(time_calls("DELETE of an unlisted id", 30,
                                     [&] { return send_kernel_connection_delete(c, j, kUnknownConnection, ops); }));
        timings.push_back(time_bare_deletes(flows, c, j, ops));
        timings.push_back(
            time_calls("GET /connections " + std::to_string(n) + " listed, ids taken", 5, [&]() -> Result<void> {
                auto listing = read_kernel_api(c, j, ApiReadPurpose::toggle_cleanup_verify, guard, ops);
                if (!listing) return listing.failure();
                auto taken = pr::take_connection_ids(*listing);
                if (!taken) return taken.failure();
                if (taken->size() != n) return fail("listed " + std::to_string(taken->size()));
                listing_bytes = json::to_compact(*listing).size();
                return {};
            }));
        timings.back().name += " (" + std::to_string(listing_bytes / 1024) + " KiB of 4096 allowed)";
        return timings;
    }

    // A bare DELETE of a live connection through the control API, as the
    // clean-up sends it but with nothing around it: the median of 30, each
    // of a flow opened for it, its close read before the switch is measured.
    Timing time_bare_deletes(testing::FlowClient& flows, http::Client& c, const pr::Journal& j,
                             const ControlApiOps& ops) {
        const std::vector<std::string> ids = open_flows(flows, kBareDeletes);
        if (ids.size() != kBareDeletes) return {kBareDeleteName, 0, "flows not opened"};
        std::size_t next = 0;
        Timing timing = time_calls(kBareDeleteName, static_cast<int>(kBareDeletes), [&]() -> Result<void> {
            auto status = send_kernel_connection_delete(c, j, ids[next++], ops);
            if (!status) return status.failure();
            if (*status < 200 || *status > 299) return fail("answered " + std::to_string(*status));
            return {};
        });
        for (const auto& id : ids) {
            if (!flows.wait_closed(id)) return {kBareDeleteName, 0, "flow " + id + " not reported closed"};
        }
        return timing;
    }

    std::uint64_t intent_ = 0;
    std::uint64_t next_port_ = 0;
};

TEST_F(ModeSwitchBench, ProgramRoutingOffAndOnWithLiveFlows) {
    ASSERT_EQ(save(content_settings({{kPrograms[0], pr::ProgramRuleAction::Proxy}}), true), "ok");
    ASSERT_EQ(command("connect tun global " + link_), "ok");
    intent_ = intent_revision();
    ASSERT_TRUE(wait_for_status(RuntimeStatus::Connected, intent_)) << snapshot_text();
    ASSERT_TRUE(testing::wait_until([&] { return program_routing().value("phase", "") == "applied"; },
                                    runtime_host::end_to_end::kFlowLimit))
        << program_routing().dump();
    ASSERT_TRUE(wait_for_journal([](const pr::Journal& j) { return settled(j) && j.confirmed_enabled == true; }))
        << journal_text();

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("processors (nproc): %d, load average %.1f %.1f %.1f\n", processors(), load[0], load[1], load[2]);
    testing::FlowClient flows(socket_);
    const int runs = run_count();

    struct Row {
        std::size_t n;
        bool enabled;
        std::vector<Switch> runs;
    };
    std::vector<Row> rows;
    std::map<std::size_t, std::vector<Timing>> steps;
    for (std::size_t n : flow_counts()) {
        Row off{n, false, {}}, on{n, true, {}};
        for (int run = 0; run < runs; ++run) {
            for (Row* row : {&off, &on}) {
                const std::vector<std::string> ids = open_flows(flows, n);
                ASSERT_EQ(ids.size(), n);
                if (run == 0 && !row->enabled) steps[n] = time_delete_steps(flows, n);
                auto s = measure(flows, ids, row->enabled);
                ASSERT_TRUE(s);
                std::printf(
                    "N=%zu %s run %d: (a) %.0f ms, (b) %.0f ms, passes %zu, batches %zu, command %.0f ms, "
                    "first close %.0f ms, per DELETE %.1f ms, between passes %.0f ms (worst %.0f)\n",
                    n, row->enabled ? "on " : "off", run + 1, s->confirmed_ms, s->cleaned_ms, s->passes, s->batches,
                    s->command_ms, s->first_close_ms, median(s->delete_gaps), median(s->batch_gaps),
                    worst(s->batch_gaps));
                for (const std::string& error : s->errors) std::printf("  seen in the journal: %s\n", error.c_str());
                std::fflush(stdout);
                row->runs.push_back(std::move(*s));
            }
        }
        rows.push_back(std::move(off));
        rows.push_back(std::move(on));
    }

    std::printf("\nprocessors (nproc): %d; %d runs each; times from the control write (the page's switch command)\n",
                processors(), runs);
    std::printf("%6s %4s %22s %22s %8s\n", "N", "to", "(a) confirmed med/worst", "(b) cleaned med/worst", "passes");
    for (const Row& row : rows) {
        std::vector<double> a, b, p;
        for (const Switch& s : row.runs) {
            a.push_back(s.confirmed_ms);
            b.push_back(s.cleaned_ms);
            p.push_back(static_cast<double>(s.passes));
        }
        std::printf("%6zu %4s %11.0f / %6.0f ms %11.0f / %6.0f ms %5.0f-%.0f\n", row.n, row.enabled ? "on" : "off",
                    median(a), worst(a), median(b), worst(b), *std::min_element(p.begin(), p.end()), worst(p));
    }

    std::printf("\nwhere the time goes (medians over the runs)\n");
    std::printf("%6s %4s %9s %12s %11s %14s %9s %12s %14s\n", "N", "to", "command", "first close", "per DELETE",
                "between passes", "last->(b)", "over 700 ms", "journal read");
    for (const Row& row : rows) {
        std::vector<double> command, first, per_delete, between, tail, read;
        std::size_t long_gaps = 0;
        for (const Switch& s : row.runs) {
            command.push_back(s.command_ms);
            first.push_back(s.first_close_ms);
            per_delete.push_back(median(s.delete_gaps));
            between.push_back(median(s.batch_gaps));
            tail.push_back(s.tail_ms);
            read.push_back(s.largest_read_ms);
            for (double gap : s.batch_gaps) long_gaps += gap > 700 ? 1 : 0;
        }
        std::printf("%6zu %4s %6.0f ms %9.0f ms %8.1f ms %11.0f ms %6.0f ms %12zu %6.1f ms (%zu ids)\n", row.n,
                    row.enabled ? "on" : "off", median(command), median(first), median(per_delete), median(between),
                    median(tail), long_gaps, median(read), row.runs.front().largest_ids);
    }

    std::printf("\neach clean-up DELETE against a bare DELETE of a live connection (medians)\n");
    std::printf("%6s %4s %12s %12s %7s\n", "N", "to", "per DELETE", "bare DELETE", "ratio");
    for (const Row& row : rows) {
        std::vector<double> per_delete;
        for (const Switch& s : row.runs) {
            if (!s.delete_gaps.empty()) per_delete.push_back(median(s.delete_gaps));
        }
        double bare = 0;
        for (const Timing& t : steps[row.n]) {
            if (t.name == kBareDeleteName && t.failure.empty()) bare = t.median_ms;
        }
        if (per_delete.empty() || bare <= 0) {
            std::printf("%6zu %4s %12s\n", row.n, row.enabled ? "on" : "off", "no DELETE");
            continue;
        }
        std::printf("%6zu %4s %9.2f ms %9.2f ms %6.2fx\n", row.n, row.enabled ? "on" : "off", median(per_delete),
                    bare, median(per_delete) / bare);
    }

    std::printf("\none clean-up DELETE's steps, timed in this process against the live kernel and files\n");
    for (const auto& [n, timings] : steps) {
        std::printf("N=%zu:", n);
        for (const Timing& t : timings) {
            if (t.failure.empty()) {
                std::printf("  %s %.2f ms;", t.name.c_str(), t.median_ms);
            } else {
                std::printf("  %s failed: %s;", t.name.c_str(), t.failure.c_str());
            }
        }
        std::printf("\n");
    }
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
