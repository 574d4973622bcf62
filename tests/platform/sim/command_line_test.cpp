#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process_calls.h"
#include "platform/sim/command_line.h"
#include "support/temp_machine.h"
#include "vocabulary/utf16.h"

namespace pyrrox::platform::sim {
namespace {

using Args = std::vector<std::string>;

TEST(SplitWindowsParameters, FollowsTheWindowsRules) {
    struct Case {
        const char* text;
        Args args;
    };
    const Case cases[] = {
        // Separators: spaces and tabs only, runs of them, at either end.
        {"", {}},
        {"   \t ", {}},
        {"a b c", {"a", "b", "c"}},
        {"  a \t\t b  ", {"a", "b"}},
        {"a\tb", {"a", "b"}},
        {"a\nb\rc", {"a\nb\rc"}},
        // Quotes group, may start or end mid-argument, and may be left open.
        {R"("a b" c)", {"a b", "c"}},
        {"\"a\tb\"", {"a\tb"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("a"b"c d")", {"abc d"}},
        {R"("a b)", {"a b"}},
        {R"("a b   )", {"a b   "}},
        // Empty arguments.
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(a "")", {"a", ""}},
        {R"(""   )", {""}},
        {R"(a"")", {"a"}},
        // A doubled quote inside quotes is a literal quote, and quoting goes on.
        {R"("a""b c")", {"a\"b c"}},
        {R"("""a""")", {"\"a\""}},
        {R"(a""b)", {"ab"}},
        // Backslashes not before a quote are literal.
        {R"(a\b)", {R"(a\b)"}},
        {R"(a\\b c\\\d)", {R"(a\\b)", R"(c\\\d)"}},
        {R"(a\)", {R"(a\)"}},
        {R"("C:\Program Files\\")", {R"(C:\Program Files\)"}},
        // Before a quote: 2n backslashes give n and the quote toggles quoting;
        // 2n+1 give n and a literal quote.
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b c)", {R"(a\"b)", "c"}},
        {R"(a\\\\"b c")", {R"(a\\b c)"}},
        {R"("a\"b")", {R"(a"b)"}},
        {R"("a\")", {R"(a")"}},
        {R"(\"a b\")", {R"("a)", R"(b")"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_windows_parameters(c.text), c.args) << "parameters: [" << c.text << "]";
    }
}

// CommandLineToArgvW: the program's name follows its own rule (a quote only
// groups, a backslash is plain), the rest the parameter rules.
TEST(CommandLineToArgvW, SplitsTheProgramNameByItsOwnRule) {
    testing::TempMachine machine;
    struct Case {
        const char16_t* text;
        Args args;
    };
    const Case cases[] = {
        {uR"("C:\Program Files\a.exe" x "y z")", {R"(C:\Program Files\a.exe)", "x", "y z"}},
        {uR"(C:\a\b.exe\ "q\"r")", {R"(C:\a\b.exe\)", "q\"r"}},
        {uR"("C:\a\"b c)", {R"(C:\a\)", "b", "c"}},
        {u"a.exe\t\"\"", {"a.exe", ""}},
        {u" lead", {"", "lead"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf16::to_utf8(c.text));
        auto split = winproc::command_line_to_argv_w(c.text);
        ASSERT_TRUE(split) << split.error();
        Args args;
        for (int i = 0; i < split->argc(); ++i) args.push_back(utf16::to_utf8(split->argv()[i]));
        EXPECT_EQ(args, c.args);
    }
    EXPECT_FALSE(winproc::command_line_to_argv_w(nullptr));
}

}  // namespace
}  // namespace pyrrox::platform::sim
