// The real window's idle cost over a long connection: `pyrrox` started and
// driven as the window tests drive it (WebKitWebDriver, --test-automation, a
// loopback account service, Debian's v2ray as the node, the stand-in kernel),
// signed in and connected in TUN (GuiIdle.Tun) or proxy mode (GuiIdle.Proxy);
// then, untouched, the window's process, the runtime host and the kernel are
// measured by bench/idle_memory.py over IDLE_MINUTES (default 30): each
// one's anonymous memory every minute and its least-squares slope with its
// error. At the end the window disconnects and the machine is checked back
// where it was. bench/runtime_host_idle.sh runs it under Xvfb, one mode per
// network namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/client_window_test.h"
#include "platform/sim/process_journal.h"
#include "support/build_paths.h"

namespace pyrrox::testing {
namespace {

using namespace window_client;

int idle_minutes() {
    const char* text = std::getenv("IDLE_MINUTES");
    if (!text || !*text) return 30;
    return std::atoi(text);
}

// The newest running process of the machine whose image ends with `image`
// ("" for any) and whose first argument is `first` ("" for any); 0 when none
// runs.
unsigned running_pid(const std::string& image, const std::string& first) {
    auto records = platform::sim::process_records();
    if (!records) return 0;
    unsigned found = 0;
    for (const auto& record : *records) {
        if (record.contains("exitCode")) continue;
        const std::string path = record.value("image", "");
        if (path.size() < image.size() || path.compare(path.size() - image.size(), image.size(), image) != 0) continue;
        const auto arguments = record.value("arguments", json::array());
        if (!first.empty() && (arguments.empty() || arguments[0] != first)) continue;
        const unsigned pid = record.value("pid", 0u);
        if (::kill(static_cast<pid_t>(pid), 0) == 0) found = pid;
    }
    return found;
}

class GuiIdle : public ClientWindowTest {
protected:
    std::string screenshot_prefix() const override { return "gui-idle-"; }

    // The three processes measured over the window, printed as it goes.
    void measure(const std::string& mode) {
        const int minutes = idle_minutes();
        ASSERT_GT(minutes, 0) << "IDLE_MINUTES must be a whole number of minutes above 0";
        const int gui = window_pid();
        const unsigned host = running_pid("", "--runtime-host");
        const unsigned kernel = running_pid("sing-box.exe", "");
        ASSERT_GT(gui, 0) << "no window process";
        ASSERT_GT(host, 0u) << "no running runtime host";
        ASSERT_GT(kernel, 0u) << "no running kernel";
        const std::vector<std::string> args = {"python3",
                                               (source_dir() / "bench" / "idle_memory.py").string(),
                                               mode,
                                               std::to_string(minutes),
                                               "gui=" + std::to_string(gui),
                                               "host=" + std::to_string(host),
                                               "kernel=" + std::to_string(kernel)};
        std::fflush(stdout);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<char*> argv;
            for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the measurement ended with " << status;
    }
};

TEST_F(GuiIdle, Tun) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(connect_in_tun_global());
    ASSERT_NO_FATAL_FAILURE(measure("tun"));
    EXPECT_TRUE(shows(".status-phase", "Connected"));
    disconnect_until_settled(before, pyrrox_executable());
}

TEST_F(GuiIdle, Proxy) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_choose_node());
    ASSERT_NO_FATAL_FAILURE(choose_connection_type("Proxy", "proxy"));
    connect_and_wait("Connected", "proxy");
    ASSERT_EQ(runtime_view().value("runtimeStatus", ""), "connected");
    ASSERT_NO_FATAL_FAILURE(measure("proxy"));
    EXPECT_TRUE(shows(".status-phase", "Connected"));
    disconnect_until_settled(before, pyrrox_executable());
}

}  // namespace
}  // namespace pyrrox::testing
