// The window commands of the front end: the main window minimized or hidden,
// the calling window closed, https pages in windows of their own (no command
// bridge), HTML documents in the one document viewer, links handed to the
// system's default handler, relaunch and quit.
//
// Every command completes with its outcome. Windows are built on the shell's
// main thread, which the command waits for.
#pragma once

#include <string>
#include <string_view>

#include "platform/desktop_shell.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::window {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDocumentViewerLabel = "document-viewer";
inline constexpr std::string_view kDocumentViewerPage = "document-viewer.html";
inline constexpr std::string_view kExternalWindowPrefix = "external-";
inline constexpr std::string_view kExternalWindowClosedEvent = "external-window-closed";
inline constexpr std::string_view kMainWindowNotFound = "main window not found";
inline constexpr std::string_view kUrlMustBeHttps = "URL must be absolute HTTPS";
inline constexpr std::string_view kExternalUrlRefused =
    "external URL refused: only https and mailto links open outside the app";
// An https link with user information (even an empty one) for the default handler.
inline constexpr std::string_view kExternalUrlCredentialsRefused =
    "external url with user information refused: scheme=https";
inline constexpr std::string_view kClosedChannel = "receiving on a closed channel";

// The URL of an external window as its window shows it: an absolute URL whose
// scheme is https, with a host, and no user information at all (not even an
// "@" with nothing before it); every failure "URL must be absolute HTTPS".
Result<std::string> external_window_url(std::string_view text);

// What `open_external_url` hands to the default handler: an absolute https URL
// with a host and no user information, or a mailto URL, in its parsed form,
// with every quote, blank, backslash and control character the serializer
// leaves percent-encoded, so that the text stays one argument of the handler's
// command. Anything else (a file path, a program, another scheme) is refused
// with "external URL refused: only https and mailto links open outside the
// app"; an https link with user information, as `open_url_window` refuses it,
// with "external url with user information refused: scheme=https".
Result<std::string> external_handler_url(std::string_view text);

// The document viewer's script: one immediately invoked function that sets
// `window.__DOCUMENT_VIEWER__ = { title, url, html }` and dispatches
// "document-viewer:update" with the same detail. The three values are JSON
// string literals that also escape "<", U+2028 and U+2029, so that no value
// can end the script or its element.
std::string document_viewer_script(std::string_view title, std::string_view url, std::string_view html);

Result<void> minimize_window(platform::DesktopShell& shell);
Result<void> close_window(platform::DesktopShell& shell);
Result<void> close_current_window(platform::DesktopShell& shell, std::string_view caller_label);
Result<void> close_url_window(platform::DesktopShell& shell, std::string_view id);
Result<void> close_document_window(platform::DesktopShell& shell);

// The sizes are logical pixels, already checked by the caller.
Result<void> open_url_window(platform::DesktopShell& shell, std::string_view id, std::string_view url, double width,
                             double height, std::string_view title);
Result<void> open_document_window(platform::DesktopShell& shell, std::string_view title, std::string_view url,
                                  std::string_view html, double width, double height);

Result<void> open_external_url(std::string_view url);
Result<void> relaunch_app(platform::DesktopShell& shell);
// Ends the event loop with 0; when the loop cannot take the request, the
// shell's clean-up and the process ends with 0.
Result<void> quit_app(platform::DesktopShell& shell);

}  // namespace pyrrox::commands::window
