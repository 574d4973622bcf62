#include "platform/gtk/gtk_status_window.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

namespace pyrrox::platform::gtk {
namespace {

// The layout keeps the Win32 window's arithmetic: the text 20 pixels in from
// every side of the client area and 90 pixels shorter than it, the buttons 52
// pixels above its bottom edge, 12 pixels apart.
constexpr int kStatusMargin = 20;
constexpr int kStatusButtonGap = 12;
constexpr int kStatusTextToButtons = 18;

int status_pixels(double value) { return std::max(1, static_cast<int>(std::lround(value))); }

class GtkStatusWindow final : public StatusWindow {
public:
    explicit GtkStatusWindow(std::shared_ptr<StatusWindowEvents> events) : events_(std::move(events)) {}
    ~GtkStatusWindow() override { destroy(); }

    Result<void> build(const StatusWindowSpec& spec) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window_) return fail("create_window_failed");
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, spec.title.c_str());
        gtk_window_set_default_size(window, status_pixels(spec.size.width), status_pixels(spec.size.height));
        GdkGeometry geometry{};
        geometry.min_width = status_pixels(spec.minimum_size.width);
        geometry.min_height = status_pixels(spec.minimum_size.height);
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        place_on_primary(spec);

        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, kStatusTextToButtons);
        gtk_container_set_border_width(GTK_CONTAINER(column), kStatusMargin);
        gtk_container_add(GTK_CONTAINER(window_), column);

        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        text_view_ = gtk_text_view_new();
        if (!scrolled || !text_view_) {
            destroy();
            return fail("create_status_label_failed");
        }
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(text_view_), FALSE);
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text_view_), FALSE);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text_view_), GTK_WRAP_WORD_CHAR);
        gtk_widget_set_hexpand(scrolled, TRUE);
        gtk_widget_set_vexpand(scrolled, TRUE);
        gtk_container_add(GTK_CONTAINER(scrolled), text_view_);
        gtk_box_pack_start(GTK_BOX(column), scrolled, TRUE, TRUE, 0);

        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kStatusButtonGap);
        gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
        for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
            GtkWidget* button = gtk_button_new_with_label(spec.buttons[i].c_str());
            if (!button) {
                destroy();
                return fail("create_action_button_failed");
            }
            gtk_widget_set_size_request(button, status_pixels(spec.button_size.width),
                                        status_pixels(spec.button_size.height));
            g_object_set_data(G_OBJECT(button), "pyrrox-status-button", reinterpret_cast<gpointer>(i + 1));
            g_signal_connect(button, "clicked", G_CALLBACK(on_status_button), this);
            gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
            buttons_.push_back(button);
        }

        g_signal_connect(window_, "delete-event", G_CALLBACK(on_status_delete), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_status_destroy), this);
        gtk_widget_show_all(column);
        tick_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(1, spec.tick.count())), on_status_tick, this);
        return success();
    }

    void set_text(std::string_view text) override {
        if (!text_view_) return;
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view_));
        gtk_text_buffer_set_text(buffer, text.data(), static_cast<int>(text.size()));
    }

    std::string text() override {
        if (!text_view_) return {};
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view_));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
        std::string copied = raw ? raw : "";
        g_free(raw);
        return copied;
    }

    void set_button_enabled(std::size_t index, bool enabled) override {
        if (index < buttons_.size() && window_) gtk_widget_set_sensitive(buttons_[index], enabled ? TRUE : FALSE);
    }

    void show() override {
        if (window_) gtk_widget_show(window_);
    }
    void hide() override {
        if (window_) gtk_widget_hide(window_);
    }
    bool visible() override { return window_ && gtk_widget_get_visible(window_); }

    void copy_text_to_clipboard() override {
        if (!text_view_) return;
        // Select all, then copy: the whole text as the view holds it.
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view_));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        gtk_text_buffer_select_range(buffer, &start, &end);
        const std::string copied = text();
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copied.data(),
                               static_cast<int>(copied.size()));
    }

    void destroy() override {
        if (!window_) return;
        gtk_widget_destroy(window_);  // reports through on_status_destroy
    }

private:
    void place_on_primary(const StatusWindowSpec& spec) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return;
        GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - status_pixels(spec.size.width)) / 2,
                        area.y + (area.height - status_pixels(spec.size.height)) / 2);
    }

    static void on_status_button(GtkButton* button, gpointer data) {
        auto* self = static_cast<GtkStatusWindow*>(data);
        const auto index = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(button), "pyrrox-status-button"));
        if (index == 0) return;
        auto events = self->events_;
        events->button_clicked(index - 1);
    }

    static gboolean on_status_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto events = static_cast<GtkStatusWindow*>(data)->events_;
        events->close_requested();
        return TRUE;  // the window goes only when it is destroyed
    }

    static void on_status_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkStatusWindow*>(data);
        if (self->tick_) g_source_remove(self->tick_);
        self->tick_ = 0;
        self->window_ = nullptr;
        self->text_view_ = nullptr;
        self->buttons_.clear();
        // The report may drop this object: nothing of it is touched afterwards.
        auto events = self->events_;
        events->destroyed();
    }

    static gboolean on_status_tick(gpointer data) {
        auto events = static_cast<GtkStatusWindow*>(data)->events_;
        events->tick();
        return G_SOURCE_CONTINUE;
    }

    std::shared_ptr<StatusWindowEvents> events_;
    GtkWidget* window_ = nullptr;
    GtkWidget* text_view_ = nullptr;
    std::vector<GtkWidget*> buttons_;
    guint tick_ = 0;
};

}  // namespace

Result<std::unique_ptr<StatusWindow>> make_gtk_status_window(const StatusWindowSpec& spec,
                                                             std::shared_ptr<StatusWindowEvents> events) {
    auto window = std::make_unique<GtkStatusWindow>(std::move(events));
    if (auto built = window->build(spec); !built) return built.failure();
    return std::unique_ptr<StatusWindow>(std::move(window));
}

}  // namespace pyrrox::platform::gtk
