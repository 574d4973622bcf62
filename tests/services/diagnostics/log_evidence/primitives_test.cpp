// The three matching primitives, one table each.
#include <gtest/gtest.h>

#include "services/diagnostics/log_evidence/log_terms.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

// One row for both tables below: the text to search, the term or code to find in it, and the
// answer expected.
struct TermCase {
    const char* text;
    const char* term;
    bool expected;
};

TEST(LogEvidencePrimitives, DelimitedTerm) {
    // A match needs a delimiter or the end of the text on both sides. A final period passes but
    // "timeout.x" does not, and neither a vertical tab nor a UTF-8 no-break space delimits.
    // "xtimeout timeout" passes because the search goes on after a rejected first occurrence.
    const TermCase cases[] = {
        {"read: timeout", "timeout", true},    {"timeouts", "timeout", false},
        {"(timeout)", "timeout", true},        {"ends in timeout.", "timeout", true},
        {"timeout.x", "timeout", false},       {"a\vtimeout", "timeout", false},
        {"xtimeout timeout", "timeout", true}, {"[timeout]", "timeout", true},
        {"timeout\xc2\xa0", "timeout", false}, {"", "timeout", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_delimited_term(c.text, c.term), c.expected) << c.text;
}

TEST(LogEvidencePrimitives, ErrorCode) {
    // A number counts as an error code only with failure wording before it, so "port 10054" and a
    // bare "code=10054" are refused while "failed code=10054" passes. Longer tokens such as
    // "100541" and "10054x" must not match either.
    const TermCase cases[] = {
        {"port 10054", "10054", false},
        {"wsasend: 10054", "10054", true},
        {"wsarecv: 10054", "10054", true},
        {"failed (10054)", "10054", true},
        {"failed code=10054", "10054", true},
        {"code=10054", "10054", false},
        {"error=100541", "10054", false},
        {"error=10054x", "10054", false},
        {"error=10054", "10054", true},
        {"os error 10054", "10054", true},
        {"connection reset (10054)", "10054", true},
        {"(10054) connection reset", "10054", false},  // the failure stands after the code
        {"myerror 10054", "10054", false},              // "error" must stand on its own
        {"failed xcode=10054", "10054", false},
        {"failed. port 10054 (10054)", "10054", true},  // the second occurrence counts
        {"", "10054", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains_error_code(c.text, c.term), c.expected) << c.text;
}

TEST(LogEvidencePrimitives, AnyTermTriesDigitsAsCodes) {
    // Within one list, a term of digits goes through the error code rule, while a worded term is a
    // plain substring: "queue full" is found inside "xqueue fullx", where a delimited match would
    // fail.
    EXPECT_TRUE(contains_any_log_term("connection reset (10054)", {"nothing", "10054"}));
    EXPECT_FALSE(contains_any_log_term("port 10054", {"nothing", "10054"}));
    EXPECT_TRUE(contains_any_log_term("xqueue fullx", {"queue full"}));
    EXPECT_FALSE(contains_any_log_term("", {"a", "10054"}));
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
