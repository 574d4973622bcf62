// The shell's start on an X server that turns it away at first, as a busy
// one does for a moment: the display named is asked again until it answers.
// The server is the test's own: a listener on the display's socket that
// resets the first connection, then Xvfb on the same display.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::testing {
namespace {

namespace fs = std::filesystem;

// A display number whose socket and lock are free.
int free_display_number() {
    for (int n = 400 + ::getpid() % 400;; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) return n;
    }
}

TEST(ShellDisplayOpen, AServerThatResetsTheFirstConnectionIsAskedAgainUntilItAnswers) {
    const int number = free_display_number();
    const std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(number);
    fs::create_directories("/tmp/.X11-unix");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 8), 0);

    TempMachine machine;
    TempDir home;
    Environment env = machine.environment();
    for (const char* folder : {"data", "cache", "config", "run"}) fs::create_directories(home.path() / folder);
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    env.insert(env.end(), {{"DISPLAY", ":" + std::to_string(number)},
                           {"HOME", home.path().string()},
                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                           {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                           {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                           {"XDG_RUNTIME_DIR", (home.path() / "run").string()}});
    const std::string program = helper_executable("shell_probe");
    PipedProcess probe(program, {"--stdin-commands"}, env);

    // The shell's first connection is reset; the display then comes up for real.
    pollfd waiting{listener, POLLIN, 0};
    const bool asked = ::poll(&waiting, 1, 60000) == 1;
    if (asked) ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    ::close(listener);
    ::unlink(socket_path.c_str());
    ASSERT_TRUE(asked) << "the shell never asked for the display";
    BackgroundProcess server("/usr/bin/Xvfb", {":" + std::to_string(number), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                             {}, "", "", "");

    // Its command loop answers: the shell opened (without the second try it
    // ended at the reset, and its output ends with no answer).
    probe.write_line("inventory nowhere");
    std::string line = probe.read_line();
    while (!line.empty() && line.rfind("inventory ", 0) != 0) line = probe.read_line();
    EXPECT_EQ(line, "inventory error cache_clear_webview_controller_unavailable");
    signal_machine_processes(machine, program, SIGTERM);
    probe.finish();
    server.signal(SIGTERM);
    server.wait();
}

}  // namespace
}  // namespace pyrrox::testing
