// A program-routing folder on a temporary machine with a freshly published
// journal, as a kernel start leaves it: both slots new, neither offered.
#pragma once

#include <string>

#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/policy_files.h"
#include "support/temp_machine.h"

namespace pyrrox::program_rule_source::test {

using program_routing::Journal;
using program_routing::Predicate;
using program_routing::SlotName;

// Writes a complete journal to disk as soon as a PublishedFolder is constructed and reads it back
// from there on request, so a test sees what was stored and not a copy in memory. To stage another
// state, a test takes journal(), edits that copy and hands it to publish(). A failed write or read
// throws, which ends the test.
inline constexpr const char* kToken = "6f1d2c3b-4a5e-4f60-8b7c-9d0e1f2a3b4c";
inline constexpr const char* kBearer = "Bearer 0123456789abcdef0123456789abcdeffedcba9876543210fedcba9876543210";

struct PublishedFolder {
    testing::TempMachine machine;
    // Built from machine, so it must stay declared after it.
    program_routing::Path dir = machine.root() / "program-routing";

    PublishedFolder() { publish(initial()); }

    static Journal initial() {
        Journal j;
        j.instance = kToken;
        j.port = 40123;
        j.credential = "c2VhbGVk";
        j.anchor_ref = "e9cbbb52-484e-5e76-98d4-405abe944101";
        j.context_revision = 7;
        // Both slots are built from the instance, so the token has to be assigned before them.
        j.blocked = *program_routing::build_publication_slot(j.instance, SlotName::Blocked, Predicate::network("udp"));
        j.proxy = *program_routing::build_publication_slot(j.instance, SlotName::Proxy, Predicate::network("tcp"));
        j.accepted = j.launch_target = program_routing::test::target_named(j.anchor_ref);
        j.desired_enabled = true;
        j.mode_revision = 1;
        return j;
    }

    void publish(const Journal& journal) const {
        if (!program_routing::write_hot_publication(dir, journal)) throw std::runtime_error("journal not written");
    }

    Journal journal() const {
        auto read = program_routing::read_hot_publication(dir);
        // A failed read and an absent journal both end here.
        if (!read || !*read) throw std::runtime_error("journal not readable");
        return **read;
    }

    std::string file_bytes() const {
        // Raw bytes reveal a change that comparing a few parsed fields would miss.
        return program_routing::test::slurp(program_routing::join_program_routing_control_paths(dir)[1]);
    }
};

}  // namespace pyrrox::program_rule_source::test
