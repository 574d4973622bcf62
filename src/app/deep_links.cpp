/*
 * Turns deep-link texts into records of url, path and params, sends them to the front end as JSON
 * events, and registers a scheme for the current user. A link from the first start or from a
 * second one passes the same check and is kept, under a mutex, as the current link. A second start
 * also emits its link as a JSON array of texts, the payload shape handle_deep_link_open accepts
 * and answers with parsed records.
 */
#include "app/deep_links.h"

#include "app/main_window.h"
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "foundation/url/url.h"
#include "platform/registry.h"

namespace pyrrox::app {
namespace {

// Inner slashes stay: "//a/b/" gives "a/b", and "/" gives an empty view. The result points into
// the caller's text, so it must be copied to outlive it.
std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// Compared byte for byte, so the configured schemes must be spelled as url::parse returns them.
bool has_scheme(const std::vector<std::string>& schemes, std::string_view scheme) {
    for (const auto& configured : schemes) {
        if (configured == scheme) return true;
    }
    return false;
}

std::vector<OpenedDeepLink> parse_deep_links(const std::vector<std::string>& texts) {
    std::vector<OpenedDeepLink> links;
    links.reserve(texts.size());
    for (const auto& text : texts) links.push_back(parse_deep_link(text));
    return links;
}

}  // namespace

OpenedDeepLink parse_deep_link(std::string_view text) {
    OpenedDeepLink link;
    link.url = std::string(text);
    auto parsed = url::parse(text);
    // A text that does not parse still gives a record, with its url alone, so parse_deep_links
    // returns one record for each text, in order.
    if (!parsed) return link;
    link.path = std::string(trim_slashes(parsed->path));
    if (link.path.empty()) link.path = std::string(trim_slashes(parsed->host.value_or("")));
    if (parsed->query) link.params = url::parse_form_urlencoded(*parsed->query);
    return link;
}

std::string encode_deep_links(const std::vector<OpenedDeepLink>& links) {
    json::Writer writer(json::Layout::Compact);
    writer.begin_array();
    for (const auto& link : links) {
        writer.begin_object();
        writer.key("url");
        writer.string(link.url);
        writer.key("path");
        writer.string(link.path);
        writer.key("params");
        writer.begin_array();
        // Pairs rather than an object keep the order and repeated keys: a=1&a=2 becomes
        // [["a","1"],["a","2"]].
        for (const auto& [key, value] : link.params) {
            writer.begin_array();
            writer.string(key);
            writer.string(value);
            writer.end_array();
        }
        writer.end_array();
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

Result<void> emit_deep_link_opened(platform::DesktopShell& shell, const std::vector<OpenedDeepLink>& links) {
    return shell.emit(kDeepLinkOpenedEvent, encode_deep_links(links));
}

// All or nothing: one element that is no string or does not parse ends the call before anything is
// emitted or the window revealed. An empty array emits nothing but still reveals the window.
void handle_deep_link_open(platform::DesktopShell& shell, std::string_view payload) {
    auto document = json::parse(payload);
    if (!document || !document->is_array()) return;
    std::vector<std::string> texts;
    for (const auto& element : *document) {
        if (!element.is_string()) return;
        const auto& text = element.get_ref<const std::string&>();
        auto parsed = url::parse(text);
        if (!parsed) return;
        texts.push_back(url::serialize(*parsed));
    }
    if (!texts.empty()) (void)emit_deep_link_opened(shell, parse_deep_links(texts));
    reveal_main_window(shell);
}

DeepLinkComponent::DeepLinkComponent(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

std::optional<std::string> DeepLinkComponent::link_of(const std::vector<std::string>& command_line) const {
    // Exactly the program path and one argument; a link with anything beside it is not taken.
    if (command_line.size() != 2) return std::nullopt;
    const std::string& text = command_line[1];
    if (text.size() > kDeepLinkTextLimit) return std::nullopt;
    auto parsed = url::parse(text);
    if (!parsed || !has_scheme(schemes_, parsed->scheme)) return std::nullopt;
    return url::serialize(*parsed);
}

void DeepLinkComponent::take_start_arguments(const std::vector<std::string>& command_line) {
    auto link = link_of(command_line);
    std::lock_guard lock(mutex_);
    if (link) {
        current_ = std::vector<std::string>{std::move(*link)};
    } else {
        // A start without a link clears the current one, whereas a second start without a link
        // leaves it alone.
        current_.reset();
    }
}

bool DeepLinkComponent::take_second_start(platform::DesktopShell& shell, const std::vector<std::string>& command_line) {
    auto link = link_of(command_line);
    if (!link) return false;
    {
        // Stored before the event goes out, so a listener that asks for the current link finds the
        // new one; the lock ends before the emit, which therefore never runs under it.
        std::lock_guard lock(mutex_);
        current_ = std::vector<std::string>{*link};
    }
    json::Writer writer(json::Layout::Compact);
    writer.begin_array();
    writer.string(*link);
    writer.end_array();
    (void)shell.emit(kDeepLinkNewUrlEvent, writer.take());
    // True means the link was taken, even when the emit failed; it can still be read through
    // current().
    return true;
}

Result<std::optional<std::vector<std::string>>> DeepLinkComponent::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

Result<std::string> current_deep_links_json(const DeepLinkComponent& component) {
    auto current = component.current();
    if (!current) return current.failure();
    if (!*current) return std::string("[]");
    return encode_deep_links(parse_deep_links(**current));
}

// The values are written in turn and the first failure is returned; those already written stay.
Result<void> register_deep_link_scheme(std::string_view scheme, std::string_view executable) {
    using platform::RegistryHive;
    using platform::RegistryValue;
    const std::string key = "Software\\Classes\\" + std::string(scheme);
    const std::string exe(executable);
    if (auto set = platform::registry_set_value(RegistryHive::CurrentUser, key, "",
                                                RegistryValue::sz("URL:" + std::string(scheme) + " protocol"));
        !set) {
        return set;
    }
    // Windows recognises a URL scheme by the presence of this value name.
    if (auto set = platform::registry_set_value(RegistryHive::CurrentUser, key, "URL Protocol", RegistryValue::sz(""));
        !set) {
        return set;
    }
    if (auto set = platform::registry_set_value(RegistryHive::CurrentUser, key + "\\DefaultIcon", "",
                                                RegistryValue::sz(exe + ",0"));
        !set) {
        return set;
    }
    return platform::registry_set_value(RegistryHive::CurrentUser, key + "\\shell\\open\\command", "",
                                        RegistryValue::sz("\"" + exe + "\" \"%1\""));
}

}  // namespace pyrrox::app
