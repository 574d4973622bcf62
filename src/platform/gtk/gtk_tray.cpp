/*
 * Turns a PNG and a list of menu items into a tray icon whose clicks come back as item ids. The
 * factory makes the object and runs its build step, which decodes the image, fills the menu and,
 * if a session bus seems present, writes the image to a temporary folder for the indicator. Each
 * step stores what it made in the object, so the destructor cleans up after a finished build and a
 * half-done one alike.
 */
#include "platform/gtk/gtk_tray.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace pyrrox::platform::gtk {
namespace {

constexpr const char* kIndicatorId = "pyrrox";
constexpr const char* kIconName = "pyrrox-tray";

// The user data of one item's signal. It borrows the tray's handlers, so it must not outlive the
// tray.
struct ItemContext {
    TrayHandlers* handlers;
    std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<ItemContext*>(data);
    if (item->handlers->menu_item) item->handlers->menu_item(item->id);
}

// Whether a tray host could be reached: AppIndicator speaks to it over the
// session bus. Without an address GLib would try to launch a bus of its own
// for the display; nothing here should start processes, so no bus, no icon.
bool session_bus_reachable() {
    // An empty variable counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 the fallback looks
    // for /run/user/1000/bus, and only for its existence, not for an answer.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::string bus = std::string(runtime) + "/bus";
    return g_file_test(bus.c_str(), G_FILE_TEST_EXISTS);
}

class AppIndicatorTray final : public GtkTrayIcon {
public:
    explicit AppIndicatorTray(TrayHandlers handlers) : handlers_(std::move(handlers)) {}
    ~AppIndicatorTray() override {
        // Null when the build stopped early or found no bus.
        if (indicator_) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
        }
        // Destroying the menu takes its items down while their contexts still exist; the reference
        // from the build keeps the pointer valid until the unref.
        if (menu_) gtk_widget_destroy(menu_);
        if (menu_) g_object_unref(menu_);
        // The file goes first, since g_rmdir removes only an empty folder.
        if (!icon_file_.empty()) g_remove(icon_file_.c_str());
        if (!icon_folder_.empty()) g_rmdir(icon_folder_.c_str());
    }

    Result<void> build(const TraySpec& spec) {
        // The image: decoded here, so a damaged one fails the tray.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) return fail("the tray image cannot be decoded: no PNG loader");
        GError* error = nullptr;
        // A truncated image may pass the write and fail only at the close, so both must succeed.
        bool decoded = gdk_pixbuf_loader_write(loader, spec.png.data(), spec.png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
        GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (!pixbuf) {
            std::string why = error ? error->message : "no image";
            if (error) g_error_free(error);
            if (!decoded) (void)gdk_pixbuf_loader_close(loader, nullptr);
            g_object_unref(loader);
            return fail("the tray image cannot be decoded: " + why);
        }
        // The loader owns the pixbuf it returns; this reference keeps it past the loader's
        // release, and every later exit must drop it.
        g_object_ref(pixbuf);
        g_object_unref(loader);

        menu_ = gtk_menu_new();
        // A new widget's reference is floating; sinking it makes the tray an owner.
        g_object_ref_sink(menu_);
        for (const auto& item : spec.items) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            if (!widget) {
                g_object_unref(pixbuf);
                return fail("the tray menu item " + item.id + " cannot be made");
            }
            // Allocated singly because the signal keeps the raw address: growth of the vector
            // moves the pointers, not the contexts.
            contexts_.push_back(std::make_unique<ItemContext>(ItemContext{&handlers_, item.id}));
            g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), contexts_.back().get());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
            gtk_widget_show(widget);
        }

        if (!session_bus_reachable()) {
            g_object_unref(pixbuf);
            return success();
        }
        // The indicator names its icon from a theme folder: the decoded image
        // goes into a private folder of its own.
        gchar* folder = g_dir_make_tmp("pyrrox-tray-XXXXXX", &error);
        if (!folder) {
            std::string why = error ? error->message : "no folder";
            if (error) g_error_free(error);
            g_object_unref(pixbuf);
            return fail("the tray icon cannot be made: " + why);
        }
        // Recorded at once, so that a failure further down still gets the folder removed.
        icon_folder_ = folder;
        g_free(folder);
        // The indicator is given the name without ".png" and finds the file in this folder.
        icon_file_ = icon_folder_ + "/" + kIconName + ".png";
        bool saved = gdk_pixbuf_save(pixbuf, icon_file_.c_str(), "png", &error, nullptr);
        g_object_unref(pixbuf);
        if (!saved) {
            std::string why = error ? error->message : "not written";
            if (error) g_error_free(error);
            return fail("the tray icon cannot be made: " + why);
        }
        indicator_ = app_indicator_new_with_path(kIndicatorId, kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 icon_folder_.c_str());
        if (!indicator_) return fail("the tray icon cannot be made");
        app_indicator_set_title(indicator_, spec.tooltip.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(menu_));
        // Shown last, with title and menu already in place.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return success();
    }

private:
    TrayHandlers handlers_;
    std::vector<std::unique_ptr<ItemContext>> contexts_;
    GtkWidget* menu_ = nullptr;
    AppIndicator* indicator_ = nullptr;
    std::string icon_folder_;
    std::string icon_file_;
};

}  // namespace

Result<std::unique_ptr<GtkTrayIcon>> make_gtk_tray(const TraySpec& spec, TrayHandlers handlers) {
    auto tray = std::make_unique<AppIndicatorTray>(std::move(handlers));
    // On failure the tray is destroyed here, releasing whatever the build had made.
    if (auto built = tray->build(spec); !built) return built.failure();
    return std::unique_ptr<GtkTrayIcon>(std::move(tray));
}

}  // namespace pyrrox::platform::gtk
