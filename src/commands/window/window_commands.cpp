#include "commands/window/window_commands.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "commands/window/window_lease.h"
#include "foundation/json/writer.h"
#include "foundation/one_answer.h"
#include "foundation/perf/capture.h"
#include "foundation/url/url.h"
#include "foundation/uuid_v4.h"
#include "platform/shell.h"
#include "services/gui/local_startup/local_startup_status.h"

namespace pyrrox::commands::window {
namespace {

// How long an opening waits for an old window of the same label to go away
// after it was asked to close (the shell closes it on its next turn).
constexpr std::chrono::seconds kOldWindowCloseWait{2};

std::string label_text(std::string_view label) { return std::string(label); }

// The web view data folder of a new window: none for the shell's default.
Result<std::optional<platform::WebViewDataFolder>> new_window_data_folder() {
    if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
    auto notice = local_startup::read_startup_gate_notice();
    if (!notice) return notice.failure();
    if (!*notice) return std::optional<platform::WebViewDataFolder>{};
    return std::optional<platform::WebViewDataFolder>(platform::WebViewDataFolder{(*notice)->path, (*notice)->flag});
}

// A JSON string literal that stays data inside any script context: besides
// JSON's own escapes, "<" (so "</script>" and "<!--" cannot form) and the two
// line separators JavaScript before ES2019 took for line ends.
void append_script_literal(std::string& out, std::string_view text) {
    std::string quoted;
    json::append_quoted(quoted, text);
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xE2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
                   (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
            out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
}

// Asks the window `label` to close when it exists and waits a short while for
// it to go: the shell closes a window on its next turn, and a new window can
// take the label only once the old one is gone. A close kept by a listener
// leaves it; the build then fails on the taken label.
Result<void> close_and_wait(platform::DesktopShell& shell, const std::string& label) {
    if (!shell.window_exists(label)) return success();
    auto [sender, receiver] = one_answer_channel<bool>();
    auto gone = std::make_shared<AnswerSender<bool>>(std::move(sender));
    const auto listener = shell.listen_window(label, [gone](const platform::WindowEvent& event) {
        if (event.kind == platform::WindowEvent::Kind::destroyed) gone->send(true);
    });
    auto closed = shell.request_close(label);
    if (closed && shell.window_exists(label)) {
        (void)receiver.receive_until(std::chrono::steady_clock::now() + kOldWindowCloseWait);
    }
    shell.unlisten_window(listener);
    return closed;
}

// Builds a window on the shell's main thread and waits for the outcome; `built`
// runs there right after a successful build. No outcome (the loop gone, or the
// building side failed without one) is "receiving on a closed channel".
Result<void> build_window(platform::DesktopShell& shell, const platform::WindowSpec& spec,
                          const std::function<void()>& built) {
    std::optional<Result<void>> outcome;
    (void)shell.call_on_main([&] {
        try {
            auto created = shell.create_window(spec);
            if (created) built();
            outcome = std::move(created);
        } catch (...) {
            // Nothing reported: the command answers with the closed channel.
        }
    });
    if (!outcome) return fail(std::string(kClosedChannel));
    return std::move(*outcome);
}

// Emits "external-window-closed" with the id when the window is destroyed,
// then stops listening, so a later window of the same label has only its own.
void listen_for_external_close(platform::DesktopShell& shell, const std::string& label, const std::string& id) {
    auto own_id = std::make_shared<std::uint64_t>(0);
    *own_id = shell.listen_window(label, [&shell, id, own_id](const platform::WindowEvent& event) {
        if (event.kind != platform::WindowEvent::Kind::destroyed) return;
        if (!id.empty()) {
            std::string payload;
            json::append_quoted(payload, id);
            (void)shell.emit(kExternalWindowClosedEvent, payload);
        }
        shell.unlisten_window(*own_id);
    });
}

// User information in a URL, even an empty one: an "@" in the raw authority
// (after the first "://" up to the first "/", "?" or "#"), or a parsed user
// name or password.
bool has_user_information(std::string_view text, const url::Url& parsed) {
    if (!parsed.username.empty() || !parsed.password.empty()) return true;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return false;
    std::string_view authority = text.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    return authority.find('@') != std::string_view::npos;
}

// The default handler's command puts the URL into "%1" between quotes: a
// quote, a blank, a backslash (which escapes a closing quote) or a control
// character would end that argument or reshape the ones after it. The URL
// serializer leaves them in a mailto's address part (and a backslash in a
// query or fragment); here they become percent escapes, which the handler
// decodes as the same characters.
std::string one_argument_text(const std::string& href) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(href.size());
    for (const char c : href) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == ' ' || byte == '\\' || byte < 0x20 || byte == 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Result<std::string> external_window_url(std::string_view text) {
    auto refused = [] { return fail(std::string(kUrlMustBeHttps)); };
    auto parsed = url::parse(text);
    if (!parsed) return refused();
    if (parsed->scheme != "https" || !parsed->host || parsed->host->empty()) return refused();
    if (text.find("://") == std::string_view::npos) return refused();
    if (has_user_information(text, *parsed)) return refused();
    return url::serialize(*parsed);
}

Result<std::string> external_handler_url(std::string_view text) {
    auto refused = [] { return fail(std::string(kExternalUrlRefused)); };
    auto parsed = url::parse(text);
    if (!parsed) return refused();
    if (parsed->scheme == "https") {
        if (!parsed->host || parsed->host->empty()) return refused();
        if (has_user_information(text, *parsed)) return fail(std::string(kExternalUrlCredentialsRefused));
    } else if (parsed->scheme != "mailto") {
        return refused();
    }
    return one_argument_text(url::serialize(*parsed));
}

std::string document_viewer_script(std::string_view title, std::string_view url, std::string_view html) {
    std::string script = "(() => {\n  const title = ";
    append_script_literal(script, title);
    script += ";\n  const url = ";
    append_script_literal(script, url);
    script += ";\n  const html = ";
    append_script_literal(script, html);
    script +=
        ";\n  window.__DOCUMENT_VIEWER__ = { title, url, html };\n"
        "  window.dispatchEvent(new CustomEvent(\"document-viewer:update\", { detail: { title, url, html } }));\n"
        "})();\n";
    return script;
}

Result<void> minimize_window(platform::DesktopShell& shell) {
    if (!shell.window_exists(kMainWindowLabel)) return fail(std::string(kMainWindowNotFound));
    return shell.minimize(kMainWindowLabel);
}

Result<void> close_window(platform::DesktopShell& shell) {
    if (!shell.window_exists(kMainWindowLabel)) return fail(std::string(kMainWindowNotFound));
    return shell.hide(kMainWindowLabel);
}

Result<void> close_current_window(platform::DesktopShell& shell, std::string_view caller_label) {
    return shell.request_close(caller_label);
}

Result<void> close_url_window(platform::DesktopShell& shell, std::string_view id) {
    if (id.empty()) return success();
    const std::string label = label_text(kExternalWindowPrefix) + std::string(id);
    if (!shell.window_exists(label)) return success();
    return shell.request_close(label);
}

Result<void> close_document_window(platform::DesktopShell& shell) {
    if (!shell.window_exists(kDocumentViewerLabel)) return success();
    return shell.request_close(kDocumentViewerLabel);
}

Result<void> open_url_window(platform::DesktopShell& shell, std::string_view id, std::string_view url, double width,
                             double height, std::string_view title) {
    auto page = external_window_url(url);
    if (!page) return page.failure();
    auto lease = acquire_window_lease();
    if (!lease) return lease.failure();
    auto data_folder = new_window_data_folder();
    if (!data_folder) return data_folder.failure();

    std::string label = label_text(kExternalWindowPrefix);
    if (id.empty()) {
        auto uuid = uuid::random_v4();
        if (!uuid) return uuid.failure();
        label += uuid::to_canonical_text(*uuid);
    } else {
        label += id;
    }
    if (auto closed = close_and_wait(shell, label); !closed) return closed.failure();

    platform::WindowSpec spec;
    spec.label = label;
    spec.page = platform::WindowPage::https_url(*page);
    spec.title = std::string(title);
    spec.inner_size = {width, height};
    spec.data_folder = *data_folder;
    spec.bridge = false;  // an outside page never gets the command bridge
    const std::string event_id(id);
    auto built = build_window(shell, spec, [&] {
        listen_for_external_close(shell, label, event_id);
        (void)shell.focus(label);
    });
    if (built) return success();
    if (built.error() == kClosedChannel) return built;
    // No window: the page in the system browser instead.
    if (auto opened = platform::shell_execute_open(one_argument_text(*page)); !opened) {
        return fail("webview creation failed: " + built.error() + "; system browser fallback failed: " +
                    opened.error());
    }
    return success();
}

Result<void> open_document_window(platform::DesktopShell& shell, std::string_view title, std::string_view url,
                                  std::string_view html, double width, double height) {
    auto lease = acquire_window_lease();
    if (!lease) return lease.failure();
    auto data_folder = new_window_data_folder();
    if (!data_folder) return data_folder.failure();
    const std::string script = document_viewer_script(title, url, html);

    if (shell.window_exists(kDocumentViewerLabel)) {
        if (auto set = shell.set_title(kDocumentViewerLabel, title); !set) return set;
        if (auto ran = shell.run_script(kDocumentViewerLabel, script); !ran) return ran;
        if (auto shown = shell.show(kDocumentViewerLabel); !shown) return shown;
        return shell.focus(kDocumentViewerLabel);
    }
    platform::WindowSpec spec;
    spec.label = label_text(kDocumentViewerLabel);
    spec.page = platform::WindowPage::app_path(std::string(kDocumentViewerPage));
    spec.title = std::string(title);
    spec.inner_size = {width, height};
    spec.initialization_scripts = {script};
    spec.data_folder = *data_folder;
    // The viewer's page is the application's own; the dispatcher lets it call
    // only `close_current_window`.
    spec.bridge = true;
    return build_window(shell, spec, [&] { (void)shell.focus(kDocumentViewerLabel); });
}

Result<void> open_external_url(std::string_view url) {
    auto target = external_handler_url(url);
    if (!target) return target.failure();
    return platform::shell_execute_open(*target);
}

Result<void> relaunch_app(platform::DesktopShell& shell) { return shell.restart(); }

Result<void> quit_app(platform::DesktopShell& shell) {
    if (shell.exit(0)) return success();
    // The loop cannot take the request: the shell's clean-up here, then the end.
    shell.cleanup();
    perf::flush_performance_capture();
    std::exit(0);
}

}  // namespace pyrrox::commands::window
