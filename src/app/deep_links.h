// Deep links: "pyrrox://..." and "zarodeduv://..." opened anywhere on the
// machine start the client, or reach the running one through a second start,
// and arrive at the page as parsed records. The page treats them as data.
//
// The deep-link component keeps the current links: at start those of the
// program's own arguments; a second start's link replaces them and raises the
// internal event "deep-link://new-url" (a JSON array of link texts), which
// app set-up's listener `handle_deep_link_open` turns into
// "deep-link-opened" and the main window's reveal.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop_shell.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::app {

inline constexpr std::string_view kDeepLinkOpenedEvent = "deep-link-opened";
inline constexpr std::string_view kDeepLinkNewUrlEvent = "deep-link://new-url";
// A longer text is no link.
inline constexpr std::size_t kDeepLinkTextLimit = 8 * 1024;

struct OpenedDeepLink {
    std::string url;   // the link as the URL parser writes it back
    std::string path;  // the path trimmed of "/" on both ends, else the host so trimmed
    std::vector<std::pair<std::string, std::string>> params;  // the query's form pairs, in order
    bool operator==(const OpenedDeepLink&) const = default;
};

// Never fails: a text that is no URL is kept as `url` with empty path and params.
OpenedDeepLink parse_deep_link(std::string_view text);
// [{"url":…,"path":…,"params":[[key,value],…]},…], compact.
std::string encode_deep_links(const std::vector<OpenedDeepLink>& links);
// "deep-link-opened" to every page, with the links' JSON form.
Result<void> emit_deep_link_opened(platform::DesktopShell& shell, const std::vector<OpenedDeepLink>& links);
// The listener of "deep-link://new-url": a payload that is not exactly a JSON
// array of URL texts (white space around and between allowed) is ignored
// entirely; otherwise the links go out as "deep-link-opened" (none: nothing
// goes out) and the main window is revealed.
void handle_deep_link_open(platform::DesktopShell& shell, std::string_view payload);

class DeepLinkComponent {
public:
    explicit DeepLinkComponent(std::vector<std::string> schemes);

    const std::vector<std::string>& schemes() const { return schemes_; }
    // The link of a command line (the program path first): exactly one
    // argument after the path, at most 8 KiB, that parses as a URL of a
    // configured scheme; written back as the parser writes it.
    std::optional<std::string> link_of(const std::vector<std::string>& command_line) const;
    // The program's own command line: its link, if any, becomes the current one.
    void take_start_arguments(const std::vector<std::string>& command_line);
    // A second start's command line: a link replaces the current ones and
    // "deep-link://new-url" is raised with it. True when it held a link.
    bool take_second_start(platform::DesktopShell& shell, const std::vector<std::string>& command_line);
    // None when there is no current link.
    Result<std::optional<std::vector<std::string>>> current() const;

private:
    std::vector<std::string> schemes_;
    mutable std::mutex mutex_;
    std::optional<std::vector<std::string>> current_;
};

// The answer of `get_current_deep_links`: the current links' JSON form, [] without.
Result<std::string> current_deep_links_json(const DeepLinkComponent& component);

// Registers `scheme` for the current user under HKEY_CURRENT_USER\Software\Classes\{scheme}:
// the default value "URL:{scheme} protocol" and an empty "URL Protocol";
// DefaultIcon "{exe},0"; shell\open\command "\"{exe}\" \"%1\"" (the path and
// the link each one argument, whatever spaces they hold).
Result<void> register_deep_link_scheme(std::string_view scheme, std::string_view executable);

}  // namespace pyrrox::app
