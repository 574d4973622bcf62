// A rule-source server of the program's own put into the process's slot, as
// a TUN launch leaves it, for tests of who lets it go.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "services/program_routing/source/server.h"
#include "services/program_routing/source/slot.h"

namespace pyrrox::testing {

// The port the server listens on; 0 after a failure (reported).
inline std::uint16_t serve_rule_source(const platform::Path& directory, const std::string& instance) {
    auto socket = program_rule_source::bind_rule_source_socket(0);
    EXPECT_TRUE(socket) << socket.error();
    if (!socket) return 0;
    auto local = socket->local_port();
    EXPECT_TRUE(local) << local.error();
    if (!local) return 0;
    const std::uint16_t port = *local;
    auto listener = program_rule_source::spawn_rule_source_listener(std::move(socket).value(), directory, instance,
                                                                    "Bearer secret");
    EXPECT_TRUE(listener) << listener.error();
    if (!listener) return 0;
    EXPECT_TRUE(program_rule_source::install_rule_source(instance, std::move(listener).value()));
    return port;
}

}  // namespace pyrrox::testing
