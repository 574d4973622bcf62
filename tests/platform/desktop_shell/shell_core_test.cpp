// The desktop shell's toolkit-free core: reading the page's messages, routing a
// call (application commands, built-ins behind the decision hook), events to
// listening windows only, window listeners; on the recording double.
#include <gtest/gtest.h>

#include <limits>

#include "support/fake_desktop_shell.h"

namespace pyrrox::testing {
namespace {

using platform::bridge::InvokeMessage;
using platform::bridge::MessageRefusal;
using platform::bridge::read_invoke_message;
using nlohmann::json;

// Builds arrays one inside the other, the innermost empty: a depth of 2 gives "[[]]". Put into a
// message, the text adds its depth to the one level of the message object.
std::string nested_payload(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Each row is one text with the refusal it must give. The id column tells how far the reading got:
// once a usable id is found the refusal carries it, so the page's waiting call can be rejected,
// while a text that is too long, no JSON or without such an id has no call to answer.
TEST(BridgeMessages, RefusesWhatIsNotAWellFormedCall) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;  // known: rejected to that call; none: dropped
        std::string reason;
    };
    // The first text is one byte over the limit and all spaces, so the reason also shows that
    // length is judged before syntax. The nested row has 128 arrays inside the message object, 129
    // levels in all. The id 9007199254740992 is 2^53, one more than the largest integer a page's
    // number holds safely.
    const std::vector<Case> cases = {
        {std::string(platform::bridge::kMaxMessageBytes + 1, ' '), std::nullopt, "over 8 MiB"},
        {"{\"id\":1,\"cmd\":\"echo\"", std::nullopt, "not JSON"},
        {"", std::nullopt, "not JSON"},
        {"{\"id\":1,\"cmd\":\"echo\",\"payload\":\"\xff\"}", std::nullopt, "not JSON"},
        {"{\"id\":7,\"cmd\":\"echo\",\"payload\":" + nested_payload(128) + "}", 7, "nested deeper than 128"},
        {"{\"cmd\":\"echo\"}", std::nullopt, "no numeric id"},
        {"{\"id\":\"1\",\"cmd\":\"echo\"}", std::nullopt, "no numeric id"},
        {"{\"id\":-1,\"cmd\":\"echo\"}", std::nullopt, "no numeric id"},
        {"{\"id\":1.5,\"cmd\":\"echo\"}", std::nullopt, "no numeric id"},
        {"{\"id\":9007199254740992,\"cmd\":\"echo\"}", std::nullopt, "no numeric id"},
        {"[1,\"echo\"]", std::nullopt, "no numeric id"},
        {"{\"id\":2}", 2, "cmd is not a string of 1 to 128 bytes"},
        {"{\"id\":2,\"cmd\":\"\"}", 2, "cmd is not a string of 1 to 128 bytes"},
        {"{\"id\":2,\"cmd\":5}", 2, "cmd is not a string of 1 to 128 bytes"},
        {"{\"id\":2,\"cmd\":\"" + std::string(129, 'c') + "\"}", 2, "cmd is not a string of 1 to 128 bytes"},
        {"{\"id\":3,\"cmd\":\"echo\",\"bytes\":\"AAE\"}", 3, "bytes is not base64"},
        {"{\"id\":3,\"cmd\":\"echo\",\"bytes\":[0,1]}", 3, "bytes is not base64"},
        {"{\"id\":4,\"cmd\":\"echo\",\"bytes\":\"AA==\",\"payload\":{}}", 4, "payload and bytes together"},
    };
    for (const auto& c : cases) {
        auto read = read_invoke_message(c.text);
        const auto* refused = std::get_if<MessageRefusal>(&read);
        // The pointer is null when the text was read as a call, so the test has to stop here
        // before the lines below follow it.
        ASSERT_NE(refused, nullptr) << c.text.substr(0, 80);
        // Both sides are optionals, so a refusal that carries an id where none is expected fails
        // as well as one with the wrong id.
        EXPECT_EQ(refused->id, c.id) << c.text.substr(0, 80);
        EXPECT_EQ(refused->text, "invalid invoke message: " + c.reason) << c.text.substr(0, 80);
    }
}

TEST(BridgeMessages, ReadsCallsWithJsonOrBytes) {
    // At the limits: 128 levels in all (the message itself is one), a command of 128 bytes,
    // brackets inside strings not counted, the largest safe integer as id.
    auto deepest = read_invoke_message("{\"id\":1,\"cmd\":\"echo\",\"payload\":" + nested_payload(127) + "}");
    // 127 arrays and the message object make 128 levels, the last depth taken; one more array is
    // the refused case of the test above.
    ASSERT_TRUE(std::holds_alternative<InvokeMessage>(deepest));
    auto long_name = read_invoke_message("{\"id\":9007199254740991,\"cmd\":\"" + std::string(128, 'c') +
                                         "\",\"payload\":\"" + std::string(300, '[') + "\"}");
    // The payload is a string of 300 brackets, far over 128, so a depth count that did not skip
    // string contents would refuse this message.
    ASSERT_TRUE(std::holds_alternative<InvokeMessage>(long_name));
    EXPECT_EQ(std::get<InvokeMessage>(long_name).id, 9007199254740991u);
    EXPECT_EQ(std::get<json>(std::get<InvokeMessage>(long_name).payload), std::string(300, '['));

    // The unknown key "extra" is passed over without a refusal, so a page may send more than the
    // reader knows.
    auto call = read_invoke_message(R"({"id":12,"cmd":"save","payload":{"a":[1,"\u2028",null]},"extra":true})");
    ASSERT_TRUE(std::holds_alternative<InvokeMessage>(call));
    EXPECT_EQ(std::get<InvokeMessage>(call).id, 12u);
    EXPECT_EQ(std::get<InvokeMessage>(call).command, "save");
    EXPECT_EQ(std::get<json>(std::get<InvokeMessage>(call).payload), json::parse(R"({"a":[1,"\u2028",null]})"));

    auto bytes = read_invoke_message(R"({"id":0,"cmd":"upload","bytes":"AAH/"})");
    ASSERT_TRUE(std::holds_alternative<InvokeMessage>(bytes));
    // The payload is a variant: the "bytes" key fills it with decoded bytes, "payload" with JSON.
    // Asking std::get for the wrong one throws and fails the test. The id 0 of this message is
    // valid too.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(std::get<InvokeMessage>(bytes).payload),
              (std::vector<std::uint8_t>{0x00, 0x01, 0xff}));

    auto bare = read_invoke_message(R"({"id":1,"cmd":"get_settings"})");
    ASSERT_TRUE(std::holds_alternative<InvokeMessage>(bare));
    // A call without arguments arrives as JSON null, not as an empty object, so a handler has to
    // cope with null.
    EXPECT_TRUE(std::get<json>(std::get<InvokeMessage>(bare).payload).is_null());
}

TEST(BridgeMessages, OriginsAndEventNames) {
    using platform::bridge::origin_of;
    EXPECT_EQ(origin_of("pyrrox-app://localhost/index.html?x=1#y"), "pyrrox-app://localhost");
    // Scheme and host come back in lower case, the port stays, and user name, password and path
    // are dropped. Origins can then be compared as plain text, as the decision hook in the fixture
    // below does.
    EXPECT_EQ(origin_of("HTTPS://User:pw@Example.COM:8443/path"), "https://example.com:8443");
    EXPECT_EQ(origin_of("https://example.com"), "https://example.com");
    // Addresses without a host to name give the text "null", not an empty string, and so does an
    // empty address.
    EXPECT_EQ(origin_of("about:blank"), "null");
    EXPECT_EQ(origin_of("file:///etc/passwd"), "null");
    EXPECT_EQ(origin_of(""), "null");

    using platform::bridge::valid_event_name;
    for (const char* name : {"runtime-state-updated", "deep-link://new-url", "a_b:c/d-9"}) {
        EXPECT_TRUE(valid_event_name(name)) << name;
    }
    // The refused names include a non-ASCII letter, a quote and a line break, so a letter here
    // means an ASCII one.
    for (const char* name : {"", "a b", "a.b", "ä", "a\"b", "a\nb"}) EXPECT_FALSE(valid_event_name(name)) << name;
}

// Gives each test a fresh shell with two windows of 800 × 600, "main" and "second". With two of
// them a test can show that a call or event meant for one leaves the other alone.
class ShellCore : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* label : {"main", "second"}) {
            platform::WindowSpec spec;
            spec.label = label;
            spec.title = std::string("title ") + label;
            spec.inner_size = {800, 600};
            spec.bridge = true;
            ASSERT_TRUE(shell.create_window(spec));
        }
    }

    // Lets built-ins through when both the window and the page's origin match; either one alone is
    // refused. The text given to fail is what the page receives as its rejection. Tests that use
    // built-ins must set a hook first, since without one they are answered as not found.
    void allow_builtins_for_main() {
        shell.set_builtin_decision([](const platform::BuiltinCall& call) -> Result<void> {
            if (call.window_label == "main" && call.page_origin == "pyrrox-test://localhost") return success();
            return fail("Command " + std::string(call.command) + " not allowed by ACL");
        });
    }

    // Sends a call and waits for its answer before returning it, so the caller can read the result
    // at once. A call that is meant to stay open has to go through shell.invoke instead, as
    // "later" does below.
    std::shared_ptr<CapturedAnswer> call(const std::string& label, const std::string& command, json payload = json::object()) {
        auto answer = shell.invoke(label, command, std::move(payload));
        EXPECT_TRUE(answer->wait()) << command;
        return answer;
    }

    FakeDesktopShell shell;
};

TEST_F(ShellCore, CallsNobodyTakesAreNotFoundAndEveryCallIsAnsweredOnce) {
    // No handler is set yet, so this call does not show up in seen_labels, and the first entry
    // there belongs to "echo".
    auto unknown = call("main", "nope");
    EXPECT_FALSE(unknown->ok());
    EXPECT_EQ(unknown->body(), "Command nope not found");

    std::vector<std::string> seen_labels;
    std::optional<platform::Invocation> kept;
    // Returning true takes the call and with it the duty to answer; returning false hands it back
    // to the shell, which rejects it as not found.
    shell.set_invoke_handler([&](platform::Invocation& invocation) {
        seen_labels.push_back(invocation.window_label + " " + invocation.page_origin);
        if (invocation.command == "echo") {
            invocation.responder.resolve(std::get<json>(invocation.payload));
            invocation.responder.reject("second answer");  // ignored: the page was answered
            return true;
        }
        // The responder goes away unanswered when the call ends, and that alone must reject the
        // call, or the page would wait for ever.
        if (invocation.command == "silent") return true;  // taken and dropped
        if (invocation.command == "later") {
            // The invocation is only lent to the handler, so it is moved out to keep its responder
            // alive after the return. Without the move the call would end like "silent".
            kept.emplace(std::move(invocation));
            return true;
        }
        return false;
    });

    // The line separator U+2028 and a closing script tag are text that can break an answer handed
    // to a page as script. They must come back unchanged.
    auto echoed = call("main", "echo", json{{"k", "\u2028</script>"}});
    EXPECT_TRUE(echoed->ok());
    EXPECT_EQ(json::parse(echoed->body()), (json{{"k", "\u2028</script>"}}));
    // The handler resolved and then rejected, yet one answer is counted and it is the first.
    EXPECT_EQ(echoed->answers(), 1);

    auto silent = call("second", "silent");
    EXPECT_FALSE(silent->ok());
    EXPECT_EQ(silent->body(), "invoke dropped without an answer");

    // The handler compares names by exact case, so "Echo" falls through to its return false, and
    // the rejection repeats the name as the page spelled it.
    auto declined = call("main", "Echo");
    EXPECT_EQ(declined->body(), "Command Echo not found");

    auto later = shell.invoke("main", "later", json(nullptr));
    EXPECT_FALSE(later->answered());
    ASSERT_TRUE(kept);
    // Compared as text below, because a json object would sort its keys and put "a" before "z".
    kept->responder.resolve_json("{\"z\":1,\"a\":2}");  // the caller's own key order stays
    EXPECT_TRUE(later->ok());
    EXPECT_EQ(later->body(), "{\"z\":1,\"a\":2}");
    EXPECT_EQ(seen_labels.front(), "main pyrrox-test://localhost");
    EXPECT_EQ(seen_labels[1], "second pyrrox-test://localhost");
}

TEST_F(ShellCore, BuiltinsNeedTheDecisionHookAndServeTheCallingWindow) {
    bool handler_called = false;
    // This handler would take anything, so a built-in that leaked through to the application would
    // set the flag instead of being answered as not found.
    shell.set_invoke_handler([&](platform::Invocation&) {
        handler_called = true;
        return true;
    });
    const json size = {{"value", {{"type", "Logical"}, {"width", 1024}, {"height", 700}}}};
    EXPECT_EQ(call("main", "plugin:window|set_size", size)->body(), "Command plugin:window|set_size not found");
    EXPECT_FALSE(handler_called);  // built-ins never reach the application

    allow_builtins_for_main();
    auto refused = call("second", "plugin:window|set_size", size);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->body(), "Command plugin:window|set_size not allowed by ACL");
    // The window is the permitted one but the page is from another origin, so the label alone does
    // not open the built-ins.
    auto foreign = shell.invoke("main", "plugin:window|set_size", size, "https://evil.example/x");
    EXPECT_EQ(foreign->body(), "Command plugin:window|set_size not allowed by ACL");
    // Still the size from SetUp: neither the call without a hook nor the two refused ones had an
    // effect.
    EXPECT_EQ(shell.window("main")->inner_size, (platform::PhysicalSize{800, 600}));

    auto resized = call("main", "plugin:window|set_size", size);
    EXPECT_TRUE(resized->ok()) << resized->body();
    EXPECT_EQ(resized->body(), "null");
    // The monitor's scale is 1, so the logical 1024 × 700 asked for is the same in physical
    // pixels.
    EXPECT_EQ(shell.window("main")->inner_size, (platform::PhysicalSize{1024, 700}));
    EXPECT_EQ(shell.window("second")->inner_size, (platform::PhysicalSize{800, 600}));

    EXPECT_EQ(json::parse(call("main", "plugin:window|inner_size")->body()), (json{{"width", 1024}, {"height", 700}}));
    EXPECT_EQ(json::parse(call("main", "plugin:window|title")->body()), "title main");
    EXPECT_EQ(json::parse(call("main", "plugin:window|is_visible")->body()), true);
    EXPECT_EQ(json::parse(call("main", "plugin:window|scale_factor")->body()), 1.0);
    const json monitor = json::parse(call("main", "plugin:window|current_monitor")->body());
    EXPECT_EQ(monitor["size"], (json{{"width", 1920}, {"height", 1080}}));
    EXPECT_EQ(monitor["workArea"]["size"], (json{{"width", 1920}, {"height", 1040}}));
    EXPECT_EQ(monitor["scaleFactor"], 1.0);
    EXPECT_EQ(json::parse(call("main", "plugin:window|available_monitors")->body()).size(), 1u);
    // Puts the window on no monitor, for which the page gets null and not an error.
    shell.place_window("main", std::nullopt);
    EXPECT_EQ(call("main", "plugin:window|current_monitor")->body(), "null");

    EXPECT_TRUE(call("main", "plugin:window|set_position", {{"value", {{"type", "Physical"}, {"x", 5}, {"y", 6}}}})->ok());
    EXPECT_EQ(json::parse(call("main", "plugin:window|outer_position")->body()), (json{{"x", 5}, {"y", 6}}));
    EXPECT_TRUE(call("main", "plugin:window|set_resizable", {{"value", false}})->ok());
    EXPECT_FALSE(shell.window("main")->resizable);
    EXPECT_TRUE(call("main", "plugin:window|set_size_constraints", {{"value", {{"minWidth", 400}, {"maxHeight", 900}}}})->ok());
    // A bound left out gets a value that does not bind: 0 for the missing minimum height here, 1e7
    // for the missing maximum width below.
    EXPECT_EQ(shell.window("main")->min_size, (platform::WindowSize{true, 400, 0}));
    EXPECT_EQ(shell.window("main")->max_size, (platform::WindowSize{true, 1e7, 900}));
    // A null value removes the bound, while a missing key is an argument error.
    EXPECT_TRUE(call("main", "plugin:window|set_min_size", {{"value", nullptr}})->ok());
    EXPECT_FALSE(shell.window("main")->min_size);

    // The hook allows these two, but the shell has no such built-in. The text differs from "not
    // found", so a page can tell the cases apart.
    EXPECT_EQ(call("main", "plugin:app|version")->body(), "plugin:app|version is not available in this build");
    EXPECT_EQ(call("main", "plugin:window|minimize")->body(), "plugin:window|minimize is not available in this build");
}

TEST_F(ShellCore, BuiltinSizesAreHeldWithinTheWorkAreaOfTheWindowsMonitor) {
    allow_builtins_for_main();
    // One more than the largest signed 32-bit integer, so a size converted to int before it is
    // held to the work area would overflow.
    const double two_to_31 = 2147483648.0;
    auto size = [](const char* type, double width, double height) {
        return json{{"value", {{"type", type}, {"width", width}, {"height", height}}}};
    };
    auto inner = [&] { return shell.window("main")->inner_size; };
    // The fake's monitor: 1920 × 1080, its work area 1920 × 1040, scale 1.
    EXPECT_TRUE(call("main", "plugin:window|set_size", size("Logical", 1e9, 1e9))->ok());
    EXPECT_EQ(inner(), (platform::PhysicalSize{1920, 1040}));
    EXPECT_TRUE(call("main", "plugin:window|set_size", size("Physical", two_to_31, 600))->ok());
    // Each side is held by itself: the width drops to 1920 while the height of 600, which fits,
    // stays.
    EXPECT_EQ(inner(), (platform::PhysicalSize{1920, 600}));
    EXPECT_TRUE(call("main", "plugin:window|set_size", size("Logical", 0, 0))->ok());
    // Zero is a valid size; what is refused further down is negative or not a number.
    EXPECT_EQ(inner(), (platform::PhysicalSize{0, 0}));
    EXPECT_TRUE(call("main", "plugin:window|set_min_size", size("Logical", 1e9, two_to_31))->ok());
    // A minimum is held as well, or it could force the window beyond the screen that set_size
    // respects.
    EXPECT_EQ(shell.window("main")->min_size, (platform::WindowSize{true, 1920, 1040}));
    EXPECT_TRUE(call("main", "plugin:window|set_size_constraints",
                     {{"value", {{"minWidth", two_to_31}, {"minHeight", 1e9}, {"maxWidth", 1e9}}}})
                    ->ok());
    EXPECT_EQ(shell.window("main")->min_size, (platform::WindowSize{true, 1920, 1040}));
    // An upper bound beyond the screen makes no window larger: it stays as asked.
    EXPECT_EQ(shell.window("main")->max_size, (platform::WindowSize{true, 1e9, 1e7}));

    // On a monitor of scale 2 a logical size is held to the work area over the scale.
    platform::Monitor plain = *shell.primary_monitor();
    // Starts from a copy of the fake's own monitor, so the two differ in size, work area and scale
    // alone.
    platform::Monitor doubled = plain;
    doubled.size = {3840, 2160};
    doubled.work_area_size = {3840, 2080};
    doubled.scale_factor = 2;
    shell.set_monitors({plain, doubled}, 0);
    shell.place_window("main", 1);
    EXPECT_TRUE(call("main", "plugin:window|set_size", size("Logical", 1e9, 1e9))->ok());
    // The work area of 3840 × 2080 over the scale of 2 is 1920 × 1040 logical, which becomes 3840
    // × 2080 again in physical pixels. Without the division the window would be 7680 × 4160.
    EXPECT_EQ(inner(), (platform::PhysicalSize{3840, 2080}));
    // On no monitor: the primary's work area; with none known at all, 8K.
    shell.place_window("main", std::nullopt);
    EXPECT_TRUE(call("main", "plugin:window|set_size", size("Logical", 1e9, 1e9))->ok());
    EXPECT_EQ(inner(), (platform::PhysicalSize{1920, 1040}));
    // With an empty list there is no primary either, so the fixed 7680 × 4320 is the last bound
    // left.
    shell.set_monitors({}, std::nullopt);
    EXPECT_TRUE(call("main", "plugin:window|set_size", size("Physical", 1e9, 1e9))->ok());
    EXPECT_EQ(inner(), (platform::PhysicalSize{7680, 4320}));

    // What is no size is refused, and the window stays as it was.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<std::string, json>> refused = {
        {"plugin:window|set_size", size("Logical", nan, 100)},
        {"plugin:window|set_size", size("Logical", 100, -1)},
        {"plugin:window|set_min_size", size("Physical", nan, nan)},
        {"plugin:window|set_min_size", size("Physical", -two_to_31, 1)},
        {"plugin:window|set_size_constraints", {{"value", {{"minWidth", nan}}}}},
        {"plugin:window|set_size_constraints", {{"value", {{"minHeight", -1}}}}},
    };
    for (const auto& [command, payload] : refused) {
        // The dump writes NaN as null, so a failure message shows null where the payload held NaN.
        EXPECT_FALSE(call("main", command, payload)->ok()) << command << " " << payload.dump();
    }
    // Both values are those of the last accepted calls, so a refused call leaves no half-done
    // change behind.
    EXPECT_EQ(inner(), (platform::PhysicalSize{7680, 4320}));
    EXPECT_EQ(shell.window("main")->min_size, (platform::WindowSize{true, 1920, 1040}));
}

TEST_F(ShellCore, BuiltinArgumentsAreChecked) {
    allow_builtins_for_main();
    // The payload is the variant itself, not json, so that the table can also hold a call with raw
    // bytes. That is also why the loop uses shell.invoke and not the fixture's helper, which takes
    // JSON.
    struct Case {
        std::string command;
        platform::InvokePayload payload;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"plugin:window|set_size", json::object(),
         "invalid args `value` for command `plugin:window|set_size`: command plugin:window|set_size missing required key value"},
        {"plugin:window|set_size", json::array(),
         "invalid args `value` for command `plugin:window|set_size`: command plugin:window|set_size missing required key value"},
        {"plugin:window|set_size", std::vector<std::uint8_t>{1},
         "invalid args `value` for command `plugin:window|set_size`: command plugin:window|set_size expected a value for "
         "key value but the IPC call used a bytes payload"},
        {"plugin:window|set_size", json{{"value", {{"type", "Huge"}, {"width", 1}, {"height", 1}}}},
         "invalid args `value` for command `plugin:window|set_size`: expected `type` \"Logical\" or \"Physical\""},
        {"plugin:window|set_size", json{{"value", {{"type", "Logical"}, {"width", -1}, {"height", 1}}}},
         "invalid args `value` for command `plugin:window|set_size`: a size is never negative"},
        {"plugin:window|set_size", json{{"value", {{"type", "Logical"}, {"width", "1"}, {"height", 1}}}},
         "invalid args `value` for command `plugin:window|set_size`: expected a finite number `width`"},
        {"plugin:window|set_resizable", json{{"value", "yes"}},
         "invalid args `value` for command `plugin:window|set_resizable`: expected a boolean"},
        {"plugin:event|listen", json{{"event", "has space"}},
         "invalid args `event` for command `plugin:event|listen`: expected an event name of letters, digits, \"-\", \"/\", "
         "\":\" and \"_\""},
        {"plugin:event|unlisten", json{{"event", "e"}, {"eventId", -3}},
         "invalid args `eventId` for command `plugin:event|unlisten`: expected a listener id"},
    };
    for (const auto& c : cases) {
        auto answer = shell.invoke("main", c.command, c.payload);
        ASSERT_TRUE(answer->wait());
        EXPECT_FALSE(answer->ok()) << c.command;
        // The whole text is compared, since it reaches the page as it stands and names both the
        // argument and the command at fault.
        EXPECT_EQ(answer->body(), c.failure);
    }
    EXPECT_EQ(shell.window("main")->inner_size, (platform::PhysicalSize{800, 600}));
    EXPECT_TRUE(shell.window("main")->resizable);
}

TEST_F(ShellCore, EventsReachListeningWindowsOnlyUntilTheyStopListening) {
    // Allows everything to both windows, because "second" has to listen too and the fixture's own
    // hook would refuse it.
    shell.set_builtin_decision([](const platform::BuiltinCall&) -> Result<void> { return success(); });
    std::vector<std::string> in_process;
    shell.listen_event("probe/a", [&](std::string_view event, std::string_view payload) {
        in_process.push_back(std::string(event) + " " + std::string(payload));
    });

    auto main_a = call("main", "plugin:event|listen", {{"event", "probe/a"}});
    auto second_b = call("second", "plugin:event|listen", {{"event", "probe/b"}});
    ASSERT_TRUE(main_a->ok() && second_b->ok());
    const std::uint64_t main_id = json::parse(main_a->body()).get<std::uint64_t>();
    const std::uint64_t second_id = json::parse(second_b->body()).get<std::uint64_t>();
    // Ids differ across windows, not just within one, so an id names a single listener.
    EXPECT_NE(main_id, second_id);

    // Holds an escaped line separator, a script tag, a quote and a backslash. It is compared as
    // text below, so it must reach the window and the in-process listener without being rewritten.
    const std::string payload = R"({"text":"\u2028 </script> \" \\","n":[1,2.5,null]})";
    ASSERT_TRUE(shell.emit("probe/a", payload));
    ASSERT_TRUE(shell.emit("probe/b", "7"));
    ASSERT_TRUE(shell.emit("probe/c", "null"));  // nobody listens
    auto delivered = shell.delivered();
    // Three events went out and two were delivered; the one without a listener is no failure of
    // emit.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].label, "main");
    EXPECT_EQ(delivered[0].listener_id, main_id);
    EXPECT_EQ(delivered[0].payload, payload);
    EXPECT_EQ(delivered[1].label, "second");
    EXPECT_EQ(delivered[1].event, "probe/b");
    EXPECT_EQ(in_process, (std::vector<std::string>{"probe/a " + payload}));

    // Another window cannot end main's listener; main can.
    call("second", "plugin:event|unlisten", {{"event", "probe/a"}, {"eventId", main_id}});
    ASSERT_TRUE(shell.emit("probe/a", "1"));
    // The third delivery proves that main's listener outlived the attempt from "second". The count
    // then stays at 3 after main ends it.
    EXPECT_EQ(shell.delivered().size(), 3u);
    EXPECT_TRUE(call("main", "plugin:event|unlisten", {{"event", "probe/a"}, {"eventId", main_id}})->ok());
    ASSERT_TRUE(shell.emit("probe/a", "2"));
    EXPECT_EQ(shell.delivered().size(), 3u);

    // A new page in "second" takes its listeners along.
    shell.inject_page_load("second", platform::WindowEvent::Kind::page_load_started, "pyrrox-test://localhost/other");
    ASSERT_TRUE(shell.emit("probe/b", "3"));
    EXPECT_EQ(shell.delivered().size(), 3u);

    EXPECT_EQ(shell.emit("probe a", "1").error(),
              "invalid event name \"probe a\": only letters, digits, \"-\", \"/\", \":\" and \"_\" are allowed");
    EXPECT_EQ(shell.emit("probe/a", "{oops").error(), "the payload of event probe/a is not JSON");
    // Six events passed the checks: probe/a three times, probe/b twice and probe/c once. The two
    // refused ones are not recorded.
    EXPECT_EQ(shell.emitted().size(), 6u);
}

TEST_F(ShellCore, CloseRequestsCanBePreventedAndDestructionIsReported) {
    std::vector<std::string> seen;
    // The numbers stored are the enum's own values: 2 is the close request, 3 the destruction and
    // 1 the finished page load. A kind inserted before them would shift the expected list.
    shell.listen_window("main", [&](const platform::WindowEvent& event) {
        if (event.kind == platform::WindowEvent::Kind::close_requested) event.prevent_close();
        seen.push_back("main " + std::to_string(static_cast<int>(event.kind)));
    });
    // An empty label listens to every window. The id returned is kept because the listener is
    // taken off again before the end.
    auto every = shell.listen_window("", [&](const platform::WindowEvent& event) {
        seen.push_back("any " + event.label + " " + std::to_string(static_cast<int>(event.kind)) + " " + event.url);
    });

    // The request succeeds even though the listener prevents the close; success means it was
    // delivered, not that the window is gone.
    ASSERT_TRUE(shell.request_close("main"));
    EXPECT_TRUE(shell.window_exists("main"));
    // No listener prevents this one, so the request is followed at once by the destruction, kinds
    // 2 and 3 in the list.
    ASSERT_TRUE(shell.request_close("second"));
    EXPECT_FALSE(shell.window_exists("second"));
    EXPECT_EQ(shell.request_close("second").error(), "window second not found");
    shell.inject_page_load("main", platform::WindowEvent::Kind::page_load_finished, "pyrrox-test://localhost/");
    shell.unlisten_window(every);
    // Destroying sends no close request, so main's listener cannot prevent it and sees just kind
    // 3. The listener for all windows is already off and adds nothing.
    ASSERT_TRUE(shell.destroy("main"));

    EXPECT_EQ(seen, (std::vector<std::string>{"main 2", "any main 2 ", "any second 2 ", "any second 3 ",
                                              "main 1", "any main 1 pyrrox-test://localhost/", "main 3"}));
}

}  // namespace
}  // namespace pyrrox::testing
