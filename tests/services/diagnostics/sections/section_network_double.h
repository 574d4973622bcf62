// The network the API and node sections get in tests: a resolver that answers
// a fixed table and fails the test on any other name (no real resolver query
// is ever made), and an endpoint on loopback.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/diagnostics/sections/section_network.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_sections::testing {

inline constexpr const char* kBrokenLookupText = "Name or service not known";

// One lookup answer or a failure text.
struct TableEntry {
    std::vector<ResolvedAddress> answers;
    std::string failure;  // set: the lookup fails with it
};

// "node.test" -> 127.0.0.1 and ::1, "empty.test" -> no address,
// "broken.test" -> a failure; `extra` adds names (a test's fixture hosts).
struct FixedTableResolver {
    std::map<std::string, TableEntry> table = {
        {"node.test", {{{"127.0.0.1", false}, {"::1", true}}, ""}},
        {"empty.test", {{}, ""}},
        {"broken.test", {{}, kBrokenLookupText}},
    };
    std::vector<std::string> asked;
    // Called on each lookup (to advance a fake clock, say).
    std::function<void()> on_lookup;

    Result<std::vector<ResolvedAddress>> resolve(const std::string& host, std::uint16_t port) {
        asked.push_back(host);
        EXPECT_EQ(port, kLookupPort) << host;
        if (on_lookup) on_lookup();
        const auto found = table.find(host);
        if (found == table.end()) {
            ADD_FAILURE() << "a lookup outside the test's table: \"" << host << "\"";
            return fail("not in the test's table");
        }
        if (!found->second.failure.empty()) return fail(found->second.failure);
        return found->second.answers;
    }
};

// A network whose lookups go to `resolver` (kept alive by the network) and
// whose endpoint is `base_url`; the GET is the real one unless a test
// replaces it.
inline SectionNetwork table_network(std::shared_ptr<FixedTableResolver> resolver,
                                    const std::string& base_url = "https://127.0.0.1:9") {
    SectionNetwork network;
    network.resolve = [resolver](const std::string& host, std::uint16_t port) {
        return resolver->resolve(host, port);
    };
    network.endpoint = service_endpoint_from(base_url);
    return network;
}

// A network for the runner's tests: the table (with `extra` names), an
// endpoint on loopback and a GET that answers 404 without sending anything.
inline SectionNetwork runner_test_network(const std::map<std::string, TableEntry>& extra = {}) {
    auto resolver = std::make_shared<FixedTableResolver>();
    for (const auto& [name, entry] : extra) resolver->table[name] = entry;
    SectionNetwork network = table_network(resolver);
    network.get = [](const StatusRequest&) -> Result<long> { return 404L; };
    return network;
}

}  // namespace pyrrox::diagnostic_sections::testing
