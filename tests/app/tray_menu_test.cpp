// The tray's labels in the 15 languages and what its menu items and the icon's
// mouse events do on the recording shell, with the quit bridge armed or not
// and the main window present or not.
#include "app/tray_menu.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/dispatcher/dispatcher.h"
#include "platform/sim/machine_changes.h"
#include "services/cache_clear/progress/current_operation.h"
#include "support/fake_desktop_shell.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::app {
namespace {

using TrayLabelRow = std::tuple<std::string, std::string, std::string, std::string>;

TrayLabelRow labels_of(std::string_view language) {
    const auto& labels = tray_labels_for(language);
    return {std::string(labels.open), std::string(labels.restart), std::string(labels.clear_cache_restart),
            std::string(labels.quit)};
}

TEST(TrayLabels, EachOfTheFifteenLanguagesGivesItsFourLabelsAndAnyOtherCodeEnglish) {
    const std::vector<std::pair<std::string, TrayLabelRow>> table = {
        {"EN", {"Open", "Restart", "Clear Cache and Restart", "Quit"}},
        {"CN", {"打开主界面", "重启应用", "清除缓存并重启", "退出"}},
        // The zero-width non-joiner between "راه" and "اندازی", written out as bytes.
        {"FA", {"باز کردن پنجره اصلی", "راه\xE2\x80\x8C" "اندازی مجدد",
                "پاک کردن کش و راه\xE2\x80\x8C" "اندازی مجدد", "خروج"}},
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
    for (const auto& [code, labels] : table) EXPECT_EQ(labels_of(code), labels) << code;
    // Compared exactly: lower case, a region, another length or nothing is English.
    for (const char* other : {"cn", "zh-CN", "CNX", "", "fa", "De"}) {
        EXPECT_EQ(labels_of(other), table[0].second) << other;
    }
    // The Persian text carries the joiner's three bytes, not a plain join.
    EXPECT_NE(std::get<1>(labels_of("FA")).find("\xE2\x80\x8C"), std::string::npos);

    const auto items = tray_menu_items(tray_labels_for("DE"));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], (platform::TrayMenuItem{"open", "Hauptfenster öffnen"}));
    EXPECT_EQ(items[1], (platform::TrayMenuItem{"restart", "Neu starten"}));
    EXPECT_EQ(items[2], (platform::TrayMenuItem{"clear-cache-restart", "Cache leeren und neu starten"}));
    EXPECT_EQ(items[3], (platform::TrayMenuItem{"quit", "Beenden"}));
}

TEST(TrayIcon, IsAThirtyTwoPixelSquarePng) {
    const auto& png = tray_icon_png();
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    auto be32 = [&](std::size_t at) {
        return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               std::uint32_t(png[at + 3]);
    };
    EXPECT_EQ(be32(16), 32u);
    EXPECT_EQ(be32(20), 32u);
}

// The recording shell with the application handle and the quit bridge's command.
class TrayMenuHandlers : public ::testing::Test {
protected:
    TrayMenuHandlers() { set_bridge(false); }
    ~TrayMenuHandlers() override { set_bridge(false); }

    void set_bridge(bool ready) {
        testing::FakeDesktopShell shell_for_command;
        commands::ManagedStates no_states;
        commands::AppHandle command_app{shell_for_command, no_states, tasks, blocking};
        platform::WindowSpec main;
        main.label = "main";
        main.bridge = true;
        ASSERT_TRUE(shell_for_command.create_window(main));
        shell_for_command.set_invoke_handler(dispatcher::invoke_handler(command_app));
        auto answer = shell_for_command.invoke("main", "set_program_routing_quit_bridge", nlohmann::json{{"ready", ready}},
                                               "pyrrox-app://localhost/index.html");
        ASSERT_TRUE(answer->wait());
        ASSERT_TRUE(answer->ok()) << answer->body();
    }

    void with_main_window() {
        platform::WindowSpec main;
        main.label = "main";
        main.visible = false;
        ASSERT_TRUE(shell.create_window(main));
        ASSERT_TRUE(shell.minimize("main"));
    }

    std::vector<std::string> window_operations() {
        std::vector<std::string> out;
        for (auto& operation : shell.operations()) {
            if (operation.rfind("create ", 0) != 0 && operation != "minimize main") out.push_back(operation);
        }
        return out;
    }

    testing::TempMachine machine;
    testing::FakeDesktopShell shell;
    commands::ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 1, 2, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 1, 2, 0, std::chrono::milliseconds(1000)}};
    commands::AppHandle app{shell, states, tasks, blocking};
    std::vector<std::string> threads;
    std::vector<std::function<void()>> thread_bodies;
    std::vector<int> ended;
    TrayActions actions{
        [this](std::string name, std::function<void()> body) -> Result<void> {
            threads.push_back(std::move(name));
            thread_bodies.push_back(std::move(body));
            return success();
        },
        {},
        [this](int code) { ended.push_back(code); }};
};

TEST_F(TrayMenuHandlers, EachItemWithTheBridgeArmedOrNotAndTheMainWindowThereOrNot) {
    const std::vector<std::string> reveal = {"unminimize main", "show main", "focus main"};
    const std::vector<std::string> handed = {"show main", "focus main"};
    struct Row {
        std::string id;
        bool bridge;
        bool main;
        std::vector<std::string> operations;  // on the shell, window creation aside
        std::optional<int> exit_code;  // a restart ends the loop with 0 too
        int restarts;
        bool quit_event;
        bool dialog_thread;
    };
    const std::vector<Row> rows = {
        {"open", false, true, reveal, std::nullopt, 0, false, false},
        {"open", true, true, reveal, std::nullopt, 0, false, false},
        {"open", false, false, {}, std::nullopt, 0, false, false},
        {"quit", false, true, {}, 0, 0, false, false},
        {"quit", true, true, handed, std::nullopt, 0, true, false},
        {"quit", true, false, {}, 0, 0, false, false},
        {"restart", false, true, {}, 0, 1, false, false},
        {"restart", true, true, handed, std::nullopt, 0, true, false},
        {"restart", true, false, {}, 0, 1, false, false},
        {"clear-cache-restart", false, true, reveal, std::nullopt, 0, false, true},
        {"clear-cache-restart", true, true, handed, std::nullopt, 0, true, false},
        {"clear-cache-restart", true, false, {}, std::nullopt, 0, false, true},
        {"Open", true, true, {}, std::nullopt, 0, false, false},
        {"quit ", false, true, {}, std::nullopt, 0, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id + (row.bridge ? " armed" : " off") + (row.main ? " with main" : " without main"));
        testing::FakeDesktopShell row_shell;
        commands::AppHandle row_app{row_shell, states, tasks, blocking};
        if (row.main) {
            platform::WindowSpec main;
            main.label = "main";
            main.visible = false;
            ASSERT_TRUE(row_shell.create_window(main));
        }
        set_bridge(row.bridge);
        threads.clear();
        (void)row_shell.run([&] { handle_tray_menu_item(row_app, row.id, actions); });
        EXPECT_EQ(row_shell.exit_code(), row.exit_code);
        std::vector<std::string> operations;
        for (auto& operation : row_shell.operations()) {
            if (operation.rfind("create ", 0) != 0 && operation.rfind("exit", 0) != 0 &&
                operation.rfind("restart", 0) != 0) {
                operations.push_back(operation);
            }
        }
        EXPECT_EQ(operations, row.operations);
        EXPECT_EQ(row_shell.restarts(), row.restarts);
        const auto emitted = row_shell.emitted();
        if (row.quit_event) {
            ASSERT_EQ(emitted.size(), 1u);
            EXPECT_EQ(emitted[0].first, "program-routing-quit-requested");
            EXPECT_EQ(emitted[0].second, "{\"action\":\"" + row.id + "\"}");
        } else {
            EXPECT_TRUE(emitted.empty());
        }
        EXPECT_EQ(threads, row.dialog_thread ? std::vector<std::string>{"cache-clear-choice"} : std::vector<std::string>{});
    }
    EXPECT_TRUE(ended.empty());
}

TEST_F(TrayMenuHandlers, AQuitTheShellCannotTakeEndsTheProcessWithZero) {
    // The loop is not running: the shell refuses the exit.
    handle_tray_menu_item(app, "quit", actions);
    EXPECT_EQ(ended, std::vector<int>{0});
}

TEST_F(TrayMenuHandlers, ClearCacheWithTheBridgeOffRevealsAtOnceAndTheChoiceStartsWhatTheUserChose) {
    with_main_window();
    handle_tray_menu_item(app, "clear-cache-restart", actions);
    // Revealed before the dialog's thread ran.
    EXPECT_EQ(window_operations(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
    ASSERT_EQ(threads, std::vector<std::string>{"cache-clear-choice"});
    EXPECT_TRUE(machine.store("dialogs").value("taskDialogs", nlohmann::json::array()).empty());

    // The user chooses to clear program routing too.
    ASSERT_TRUE(platform::sim::apply_machine_change({"dialog", "answer", "task-dialog", "101"}));
    thread_bodies[0]();
    const auto journal = machine.store("dialogs")["taskDialogs"];
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["ownerPresent"], true);
    EXPECT_EQ(journal[0]["defaultButton"], 100);
    EXPECT_EQ(journal[0]["answer"], 101);
    const auto started = cache_clear_progress::current_cache_clear_progress();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->source, cache_clear::CacheClearSource::Tray);
    EXPECT_TRUE(started->clear_program_routing);
    // Its end reaches the page as the operation's last event.
    EXPECT_TRUE(testing::wait_until([&] {
        for (const auto& [event, payload] : shell.emitted()) {
            if (event == "cache-clear-progress" && nlohmann::json::parse(payload)["workerActive"] == false) return true;
        }
        return false;
    }));
    // Recorded, then its inspection finds no web view profile on this machine.
    EXPECT_EQ(cache_clear_progress::current_cache_clear_progress()->error_code,
              std::optional<std::string>("cache_target_invalid"));
}

TEST_F(TrayMenuHandlers, OnlyAReleasedLeftButtonRevealsTheMainWindow) {
    with_main_window();
    using Event = platform::TrayIconEvent;
    const std::vector<Event> ignored = {
        {Event::Kind::click, Event::Button::left, Event::ButtonState::down},
        {Event::Kind::click, Event::Button::right, Event::ButtonState::up},
        {Event::Kind::click, Event::Button::middle, Event::ButtonState::up},
        {Event::Kind::double_click, Event::Button::left, Event::ButtonState::up},
        {Event::Kind::enter, Event::Button::left, Event::ButtonState::up},
        {Event::Kind::move, Event::Button::left, Event::ButtonState::up},
        {Event::Kind::leave, Event::Button::left, Event::ButtonState::up},
    };
    for (const auto& event : ignored) handle_tray_icon_event(shell, event);
    EXPECT_TRUE(window_operations().empty());
    handle_tray_icon_event(shell, {Event::Kind::click, Event::Button::left, Event::ButtonState::up});
    EXPECT_EQ(window_operations(), (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
}

}  // namespace
}  // namespace pyrrox::app
