// A child process that runs while the test talks to it: started with its own
// arguments, environment and working folder, its output going to files, and
// ended by a signal the test chooses (SIGTERM and a wait by default).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_machine.h"

namespace pyrrox::testing {

class BackgroundProcess {
public:
    // Standard output and error are appended to the given files ("" for /dev/null).
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                      const std::string& working_dir, const std::string& out_path, const std::string& err_path);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True while the child has not ended (reaps it when it has).
    bool running();
    void signal(int number);
    // Waits for the end; the exit code, or 128 + signal.
    int wait();

private:
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();
// True once 127.0.0.1:port (or `ipv4`:port) accepts a connection.
bool port_accepts(std::uint16_t port, const char* ipv4 = "127.0.0.1");
std::string read_file(const std::string& path);

}  // namespace pyrrox::testing
