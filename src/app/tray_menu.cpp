#include "app/tray_menu.h"

#include <map>
#include <utility>

#include "app/app_shell.h"
#include "app/dispatcher/shell_commands.h"
#include "app/main_window.h"
#include "foundation/json/writer.h"
#include "foundation/thread.h"
#include "services/gui/app_context/app_context.h"
#include "app/dispatcher/cache_clear_bodies.h"
#include "services/cache_clear/operation/tray_choice.h"

namespace pyrrox::app {
namespace {

constexpr TrayLabels kEnglishTrayLabels{"Open", "Restart", "Clear Cache and Restart", "Quit"};

// The Persian labels join "راه" and "اندازی" with a zero-width non-joiner.
const std::map<std::string_view, TrayLabels>& tray_label_table() {
    static const std::map<std::string_view, TrayLabels> table = {
    {"CN", {"打开主界面", "重启应用", "清除缓存并重启", "退出"}},
    {"FA", {"باز کردن پنجره اصلی", "راه\u200cاندازی مجدد", "پاک کردن کش و راه\u200cاندازی مجدد", "خروج"}},
    {"RU", {"Открыть главное окно", "Перезапустить", "Очистить кэш и перезапустить", "Выйти"}},
    {"DE", {"Hauptfenster öffnen", "Neu starten", "Cache leeren und neu starten", "Beenden"}},
    {"ES", {"Abrir ventana principal", "Reiniciar", "Borrar caché y reiniciar", "Salir"}},
    {"FR", {"Ouvrir la fenêtre principale", "Redémarrer", "Vider le cache et redémarrer", "Quitter"}},
    {"PT", {"Abrir janela principal", "Reiniciar", "Limpar a cache e reiniciar", "Sair"}},
    {"JA", {"メイン画面を開く", "再起動", "キャッシュを消去して再起動", "終了"}},
    {"TR", {"Ana pencereyi aç", "Yeniden başlat", "Önbelleği temizle ve yeniden başlat", "Çıkış"}},
    {"VI", {"Mở cửa sổ chính", "Khởi động lại", "Xóa bộ nhớ đệm và khởi động lại", "Thoát"}},
    {"MS", {"Buka tetingkap utama", "Mulakan semula", "Kosongkan cache dan mulakan semula", "Keluar"}},
    {"AR", {"فتح النافذة الرئيسية", "إعادة التشغيل", "مسح ذاكرة التخزين المؤقت وإعادة التشغيل", "إنهاء"}},
    {"ID", {"Buka jendela utama", "Mulai ulang", "Bersihkan cache dan mulai ulang", "Keluar"}},
    {"HI", {"मुख्य विंडो खोलें", "पुनः शुरू करें", "कैश साफ़ करके पुनः शुरू करें", "बाहर निकलें"}},
    };
    return table;
}

}  // namespace

const TrayLabels& tray_labels_for(std::string_view language) {
    const auto& table = tray_label_table();
    auto found = table.find(language);
    return found == table.end() ? kEnglishTrayLabels : found->second;
}

std::vector<platform::TrayMenuItem> tray_menu_items(const TrayLabels& labels) {
    return {
        {std::string(kTrayOpen), std::string(labels.open)},
        {std::string(kTrayRestart), std::string(labels.restart)},
        {std::string(kTrayClearCacheRestart), std::string(labels.clear_cache_restart)},
        {std::string(kTrayQuit), std::string(labels.quit)},
    };
}

bool request_program_routing_quit(platform::DesktopShell& shell, std::string_view action) {
    if (!dispatcher::program_routing_quit_bridge_ready()) return false;
    const std::string_view main = app_context::kMainWindowLabel;
    if (!shell.window_exists(main)) return false;
    (void)shell.show(main);
    (void)shell.focus(main);
    std::string payload = "{\"action\":";
    json::append_quoted(payload, action);
    payload += "}";
    return static_cast<bool>(shell.emit(kProgramRoutingQuitRequested, payload));
}

void handle_tray_menu_item(commands::AppHandle& app, std::string_view id, const TrayActions& actions) {
    auto& shell = app.shell;
    if (id == kTrayOpen) {
        reveal_main_window(shell);
    } else if (id == kTrayQuit) {
        if (request_program_routing_quit(shell, id)) return;
        if (shell.exit(0)) return;
        if (actions.end_process) {
            actions.end_process(0);
        } else {
            shell.cleanup();
            end_gui_process(0);
        }
    } else if (id == kTrayRestart) {
        if (request_program_routing_quit(shell, id)) return;
        (void)shell.restart();
    } else if (id == kTrayClearCacheRestart) {
        if (request_program_routing_quit(shell, id)) return;
        std::optional<std::uint64_t> owner;
        if (auto handle = shell.native_handle(app_context::kMainWindowLabel)) owner = *handle;
        auto choice = actions.cache_clear_choice
                          ? actions.cache_clear_choice
                          : [clear = dispatcher::cache_clear_app_of(app)](std::optional<std::uint64_t> owner_handle,
                                                                          cache_clear::CacheClearSource source) {
                                cache_clear_operation::run_tray_cache_clear_choice(clear, owner_handle, source);
                            };
        auto body = [choice = std::move(choice), owner] { choice(owner, cache_clear::CacheClearSource::Tray); };
        // The dialog runs on its own thread: the window comes forward at once,
        // before it is answered. A thread that cannot start changes nothing else.
        if (actions.start_thread) {
            (void)actions.start_thread("cache-clear-choice", std::move(body));
        } else {
            (void)start_detached_thread("cache-clear-choice", std::move(body));
        }
        reveal_main_window(shell);
    }
}

void handle_tray_icon_event(platform::DesktopShell& shell, const platform::TrayIconEvent& event) {
    using Event = platform::TrayIconEvent;
    if (event.kind == Event::Kind::click && event.button == Event::Button::left &&
        event.state == Event::ButtonState::up) {
        reveal_main_window(shell);
    }
}

}  // namespace pyrrox::app
