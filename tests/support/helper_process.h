// The lifetime of a test helper run as a process of its own (the fake account
// service, the front end's server, the demo's world): it ends on SIGTERM or
// SIGINT and when its parent ends.
#pragma once

#include <signal.h>

namespace pyrrox::testing {

class HelperLifetime {
public:
    // Blocks the ending signals (before any thread starts, so that only
    // `wait_for_end` sees them) and asks for SIGTERM when the parent ends.
    HelperLifetime();
    // False when the parent ended already: the helper should end at once.
    bool parent_alive() const { return parent_alive_; }
    // Until SIGTERM or SIGINT arrives.
    void wait_for_end() const;

private:
    sigset_t ending_{};
    bool parent_alive_ = true;
};

}  // namespace pyrrox::testing
