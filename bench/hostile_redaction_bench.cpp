// One hostile text of 1, 2 and 4 MB in each shape that once made the
// redaction slow (unclosed brackets, brackets holding addresses, colons,
// digits and dots, addresses glued to one another, "::127.0.0.1" with nothing
// between), through every redaction a
// report or a manual event gives a text: the free text of a message, the
// value redaction of a detail, the node identities with the address rule and
// the self check's finder. Prints each time, its growth from 1 to 4 MB (about
// 4: linear) and a find scan of the 4 MB text beside it; asserts nothing.
// The allocator is told to keep its pages between calls: otherwise glibc hands
// the 4 MB copies back to the system after each call and the next one pays for
// touching fresh pages, which at 1 MB it does not, and a few-millisecond row
// grew 10 to 20 where its work grows 4.
//   cmake --build build --target hostile_redaction_bench && build/bench/hostile_redaction_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <string_view>

#include "hostile_text.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"
#include "services/recording/redaction/free_text_redaction.h"

using pyrrox::bench::best_ms;
using pyrrox::bench::repeated;

namespace {

using namespace pyrrox::diagnostic_redaction;

}  // namespace

int main() {
    constexpr std::size_t kMb = 1'000'000;
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    NodeIdentity identity;
    identity.uuids = {"b831381d-6324-4d53-ad4f-8cda48b30811"};
    identity.hosts = {"edge.example.net"};
    identity.addresses = {"2001:db8:5::7"};
    identity.local_addresses = {"192.168.1.23", "fe80::77:1"};
    const struct {
        const char* name;
        std::string unit;
    } shapes[] = {
        {"unclosed brackets", "["},
        {"brackets with addresses", "[1.2.3.4 "},
        {"bracketed with ports", "[2001:db8::1]:443"},
        {"colons", ":"},
        {"digits and dots", "1.2.3.4."},
        {"digits, dots and colons", "1.2.3.4:5:"},
        {"glued addresses", "1.2.3.4:4431.2.3.4:"},
        {"hexadecimal groups", "fe80::"},
        {"glued loopback mapped", "::127.0.0.1"},
    };
    const struct {
        const char* name;
        std::string (*run)(const std::string&, const NodeIdentity&);
    } paths[] = {
        {"free text", [](const std::string& t, const NodeIdentity&) { return redact_free_text(t, false); }},
        {"detail value", [](const std::string& t, const NodeIdentity&) { return redact_diagnostic_value(t, "detail", false); }},
        {"identities", [](const std::string& t, const NodeIdentity& i) { return redact_node_identities(t, i, false); }},
        {"self check", [](const std::string& t, const NodeIdentity& i) {
             return std::to_string(find_node_identities(t, i, false).size());
         }},
    };
    std::printf("%-26s %-13s %9s %9s %9s %7s %9s %8s\n", "shape", "path", "1 MB ms", "2 MB ms", "4 MB ms", "growth",
                "scan ms", "x scan");
    std::size_t sink = 0;
    for (const auto& shape : shapes) {
        const std::string one = repeated(shape.unit, kMb);
        const std::string two = repeated(shape.unit, 2 * kMb);
        const std::string four = repeated(shape.unit, 4 * kMb);
        const double scan = best_ms([&] { sink += four.find("no such needle in the text"); });
        for (const auto& path : paths) {
            const double a = best_ms([&] { sink += path.run(one, identity).size(); });
            const double b = best_ms([&] { sink += path.run(two, identity).size(); });
            const double c = best_ms([&] { sink += path.run(four, identity).size(); });
            std::printf("%-26s %-13s %9.1f %9.1f %9.1f %7.2f %9.3f %8.0f\n", shape.name, path.name, a, b, c, c / a, scan,
                        c / scan);
        }
    }
    std::printf("(folded sizes %zu)\n", sink);
    return 0;
}
