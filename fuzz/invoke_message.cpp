// A page's command bridge messages: a message read as a call has an id and a
// command within their limits, and written again it reads as the same call; a
// refusal is the bridge's own text, with an id only where one could be read.
#include "platform/desktop_bridge.h"
#include "vocabulary/base64.h"
#include "fuzz_check.h"

using namespace pyrrox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = fuzz::as_text(data, size);
    auto read = platform::bridge::read_invoke_message(text);
    if (auto* refused = std::get_if<platform::bridge::MessageRefusal>(&read)) {
        fuzz::require(refused->text.starts_with("invalid invoke message: "), "a refusal is the bridge's text");
        return 0;
    }
    const auto& call = std::get<platform::bridge::InvokeMessage>(read);
    fuzz::require(!call.command.empty() && call.command.size() <= 128, "a command of 1 to 128 bytes");
    fuzz::require(call.id <= (std::uint64_t{1} << 53) - 1, "an id a page's number holds exactly");
    nlohmann::json again = {{"id", call.id}, {"cmd", call.command}};
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload)) {
        again["bytes"] = base64::encode(std::string(bytes->begin(), bytes->end()));
    } else {
        again["payload"] = std::get<nlohmann::json>(call.payload);
    }
    auto reread = platform::bridge::read_invoke_message(again.dump());
    const auto* same = std::get_if<platform::bridge::InvokeMessage>(&reread);
    fuzz::require(same && same->id == call.id && same->command == call.command && same->payload == call.payload,
                  "a call written again reads as the same call");
    return 0;
}
