// Deep links: the parsed record and its JSON form, the component's reading of
// a command line, the listener of links that arrive while the client runs,
// the scheme registration's registry values and the command that answers the
// current links.
#include "app/deep_links.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "platform/registry.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::app {
namespace {

using DeepLinkPairs = std::vector<std::pair<std::string, std::string>>;

TEST(DeepLinkParse, PathHostAndQueryPairsAsTheLinkGivesThem) {
    struct Row {
        std::string text;
        std::string path;
        DeepLinkPairs params;
    };
    // Parameters split at the first "=", so "k=v=w" gives k and "v=w", and a name without "=" gets
    // an empty value. Names and values are form-decoded: "+" becomes a space and %E4%BD%A0 becomes
    // one character. The fragment is cut off first, so the "?y=z" behind "#" adds no pair.
    const std::vector<Row> rows = {
        {"pyrrox://invite?code=ab%20c&x", "invite", {{"code", "ab c"}, {"x", ""}}},
        {"pyrrox://open/plans/", "plans", {}},  // the host is dropped once the path says something
        {"pyrrox:///plans", "plans", {}},
        {"pyrrox://x?a=1&a=2", "x", {{"a", "1"}, {"a", "2"}}},  // duplicates stay, in order
        {"pyrrox://host/#frag", "host", {}},                     // the fragment is no parameter
        {"pyrrox://plans/", "plans", {}},
        {"zarodeduv://pay?plan=a+b&note=%E4%BD%A0", "pay", {{"plan", "a b"}, {"note", "你"}}},
        {"pyrrox://a/b//c/?k=v=w#x?y=z", "b//c", {{"k", "v=w"}}},
        {"pyrrox:", "", {}},
    };
    for (const auto& row : rows) {
        const auto link = parse_deep_link(row.text);
        // The url field keeps the text as given, even where path and parameters are decoded.
        EXPECT_EQ(link.url, row.text);
        EXPECT_EQ(link.path, row.path) << row.text;
        EXPECT_EQ(link.params, row.params) << row.text;
    }
    // A text that is no URL stays as it is, without path or parameters.
    EXPECT_EQ(parse_deep_link("no link at all?a=b"), (OpenedDeepLink{"no link at all?a=b", "", {}}));
}

// The comparison is on text, so a change of field order or added whitespace fails it. Pairs are
// arrays and not object keys, which lets a repeated name such as a=1&a=2 survive in order.
TEST(DeepLinkParse, TheJsonFormIsCompactInFieldOrderWithPairsAsArrays) {
    EXPECT_EQ(encode_deep_links({}), "[]");
    EXPECT_EQ(encode_deep_links({parse_deep_link("pyrrox://invite?code=ab%20c&x"), parse_deep_link("pyrrox:///plans")}),
              R"([{"url":"pyrrox://invite?code=ab%20c&x","path":"invite","params":[["code","ab c"],["x",""]]},)"
              R"({"url":"pyrrox:///plans","path":"plans","params":[]}])");
    // Texts keep the usual escaping.
    EXPECT_EQ(encode_deep_links({OpenedDeepLink{"a\"b", "\\", {{"\n", "\x01"}}}}),
              R"([{"url":"a\"b","path":"\\","params":[["\n","\u0001"]]}])");
}

TEST(DeepLinkComponentReading, OnlyExactlyOneArgumentOfAConfiguredSchemeWithinEightKibIsALink) {
    DeepLinkComponent component({"pyrrox", "zarodeduv"});
    const std::string long_tail(kDeepLinkTextLimit - std::string("pyrrox://x?").size(), 'a');
    // The first word is the program's own name, so a link needs a command line of exactly two
    // words. The scheme is compared whole and without regard to case: "pyrroxvpn" is refused
    // although it begins with a configured scheme, and "Plans" keeps its capital because only the
    // scheme is lowered.
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> rows = {
        {{"pyrrox", "pyrrox://invite?code=abc"}, "pyrrox://invite?code=abc"},
        {{"pyrrox", "ZARODEDUV://Plans"}, "zarodeduv://Plans"},  // written back as the parser writes it
        {{"pyrrox", "pyrrox://x?" + long_tail}, "pyrrox://x?" + long_tail},
        {{"pyrrox", "pyrrox://x?" + long_tail + "a"}, std::nullopt},  // one byte over 8 KiB
        {{"pyrrox", "pyrrox://invite", "--second"}, std::nullopt},
        {{"pyrrox"}, std::nullopt},
        {{"pyrrox", "pyrroxvpn://plans/"}, std::nullopt},
        {{"pyrrox", "https://example.com/"}, std::nullopt},
        {{"pyrrox", "not a url"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [command_line, link] : rows) {
        // The failure message looks at the second word only if there is one, since some rows have
        // one word or none.
        EXPECT_EQ(component.link_of(command_line), link) << (command_line.size() > 1 ? command_line[1] : "");
    }
}

class DeepLinkListener : public ::testing::Test {
protected:
    DeepLinkListener() {
        platform::WindowSpec main;
        main.label = "main";
        main.visible = false;
        EXPECT_TRUE(shell.create_window(main));
    }
    // The constructor's own window creation is recorded too, so it is filtered out here and what
    // remains are the operations the handler caused. The list grows over the whole test.
    std::vector<std::string> reveals() {
        std::vector<std::string> out;
        for (auto& operation : shell.operations()) {
            if (operation.rfind("create ", 0) != 0) out.push_back(operation);
        }
        return out;
    }
    testing::FakeDesktopShell shell;
};

TEST_F(DeepLinkListener, AMalformedPayloadIsIgnoredEntirely) {
    for (const char* payload : {R"({"url":"pyrrox://a"})", R"(["pyrrox://a"] x)", R"(["pyrrox://a"],)", R"([1])",
                                R"(["not a url"])", R"(["pyrrox://a", 2])", "", "[", R"("pyrrox://a")"}) {
        handle_deep_link_open(shell, payload);
        EXPECT_TRUE(shell.emitted().empty()) << payload;
        EXPECT_TRUE(reveals().empty()) << payload;
    }
}

TEST_F(DeepLinkListener, LinksAreToldAndTheWindowRevealedAnEmptyArrayOnlyReveals) {
    // An empty array is well formed, so it passes the check that stops malformed payloads, and
    // whitespace around the brackets does no harm. The window is restored, shown and focused in
    // that order.
    handle_deep_link_open(shell, " [ ] ");
    EXPECT_TRUE(shell.emitted().empty());
    EXPECT_EQ(reveals(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));

    // Both links travel in a single event, in the order of the array, and the second is told with
    // its scheme lowered.
    handle_deep_link_open(shell, "[ \"pyrrox://plans/\" ,\n\"ZARODEDUV://x?a=1\" ]\n");
    const auto emitted = shell.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].first, "deep-link-opened");
    EXPECT_EQ(emitted[0].second, R"([{"url":"pyrrox://plans/","path":"plans","params":[]},)"
                                 R"({"url":"zarodeduv://x?a=1","path":"x","params":[["a","1"]]}])");
    // Three operations come from the empty array and three from this call: one reveal per payload,
    // not per link.
    EXPECT_EQ(reveals().size(), 6u);
}

// A second start whose arguments hold no link returns false, keeps the current link and raises
// nothing. One with a link returns true, and the event carries a JSON array of strings, the form
// the listener above reads.
TEST_F(DeepLinkListener, ASecondStartsLinkReplacesTheCurrentOneAndRaisesTheInternalEvent) {
    DeepLinkComponent component({"pyrrox", "zarodeduv"});
    component.take_start_arguments({"pyrrox", "pyrrox://invite?code=abc"});
    std::vector<std::string> raised;
    shell.listen_event("deep-link://new-url", [&](std::string_view, std::string_view payload) {
        raised.emplace_back(payload);
    });
    EXPECT_FALSE(component.take_second_start(shell, {"pyrrox"}));
    EXPECT_FALSE(component.take_second_start(shell, {"pyrrox", "pyrrox://a", "pyrrox://b"}));
    // The current links are an optional inside a result, so a failed read, no links and a list of
    // links are three different outcomes.
    EXPECT_EQ(component.current().value(), (std::optional<std::vector<std::string>>{{"pyrrox://invite?code=abc"}}));
    EXPECT_TRUE(raised.empty());

    EXPECT_TRUE(component.take_second_start(shell, {"pyrrox", "pyrrox://plans/"}));
    EXPECT_EQ(raised, std::vector<std::string>{R"(["pyrrox://plans/"])"});
    EXPECT_EQ(component.current().value(), (std::optional<std::vector<std::string>>{{"pyrrox://plans/"}}));
}

TEST(DeepLinkRegistration, WritesTheSchemesKeysWithTheirExactValues) {
    testing::TempMachine machine;
    // The path contains spaces on purpose. The open command must quote both the program and "%1",
    // or Windows would split them into several arguments, while the icon value takes the path
    // unquoted with ",0" behind it.
    const std::string exe = R"(C:\Program Files\Pyrrox App\pyrrox.exe)";
    ASSERT_TRUE(register_deep_link_scheme("zarodeduv", exe));
    using platform::RegistryHive;
    // A missing value comes back as "<missing>", which keeps it apart from one that exists and is
    // empty. That matters for "URL Protocol", whose presence with empty text is what marks the key
    // as a URL scheme.
    auto value = [](const std::string& key, const std::string& name) {
        auto got = platform::registry_get_value(RegistryHive::CurrentUser, key, name);
        EXPECT_TRUE(got) << key << " " << name;
        if (got) {
            EXPECT_EQ(got->type, platform::RegistryType::Sz);
        }
        return got ? got->text : std::string("<missing>");
    };
    EXPECT_EQ(value(R"(Software\Classes\zarodeduv)", ""), "URL:zarodeduv protocol");
    EXPECT_EQ(value(R"(Software\Classes\zarodeduv)", "URL Protocol"), "");
    EXPECT_EQ(value(R"(Software\Classes\zarodeduv\DefaultIcon)", ""), exe + ",0");
    EXPECT_EQ(value(R"(Software\Classes\zarodeduv\shell\open\command)", ""),
              R"("C:\Program Files\Pyrrox App\pyrrox.exe" "%1")");
}

TEST(DeepLinkCommand, GetCurrentDeepLinksAnswersTheCurrentLinksWithoutChangingThem) {
    testing::FakeDesktopShell shell;
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 1, 2, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 1, 2, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
    platform::WindowSpec main;
    main.label = "main";
    main.bridge = true;
    ASSERT_TRUE(shell.create_window(main));
    shell.set_invoke_handler(dispatcher::invoke_handler(app));
    // Returns success and body together, so a failure's text cannot pass for an answer.
    auto ask = [&] {
        auto answer = shell.invoke("main", "get_current_deep_links", nlohmann::json::object(),
                                   "pyrrox-app://localhost/index.html");
        EXPECT_TRUE(answer->wait());
        return std::make_pair(answer->ok(), answer->body());
    };
    // Without the component the command fails with its text.
    EXPECT_EQ(ask(), std::make_pair(false, std::string("the deep-link component is not registered")));

    // The component is managed after the handler was installed and had already answered once, so
    // the command has to look it up on each call. The test keeps its own pointer to the same
    // object and changes the links through it.
    auto component = std::make_shared<DeepLinkComponent>(std::vector<std::string>{"pyrrox", "zarodeduv"});
    states.manage(component, "DeepLinkComponent");
    // Three words are not a link, yet with the component present the command succeeds with an
    // empty array instead of failing.
    component->take_start_arguments({"pyrrox", "pyrrox://invite", "second"});
    EXPECT_EQ(ask(), std::make_pair(true, std::string("[]")));
    component->take_start_arguments({"pyrrox", "pyrrox://invite?code=abc"});
    const std::string expected = R"([{"url":"pyrrox://invite?code=abc","path":"invite","params":[["code","abc"]]}])";
    EXPECT_EQ(ask(), std::make_pair(true, expected));
    // The second question gets the same answer, which shows that reading does not use the links
    // up.
    EXPECT_EQ(ask(), std::make_pair(true, expected));
}

}  // namespace
}  // namespace pyrrox::app
