// A stand-in for the kernel executable where the real stand-in cannot show a
// case: run as "<exe> check|run -c <config>", it does what the configuration
// file's first line asks, or, when a file "<exe>.behaviour" lies beside it, what
// its line "<check|run> <behaviour>" asks (a launch writes a real configuration),
// after leaving "<config>.ran" with what it saw (its pid, its working folder,
// where its standard input leads):
//   exit <n>           exit with code n
//   stderr <text>      write text ("\n" for a line feed) to standard error, exit 1
//   flood <bytes>      write that many bytes to standard error, exit 2
//   crash              end by an access violation
//   hang               sleep for two minutes
// Run as "<exe> version", it leaves "<exe>.ran" and does what the line
// "version <behaviour>" of "<exe>.behaviour" asks: exit, crash or hang as
// above, or
//   print <text>       write text ("\n" a line feed, "\xHH" a byte) to standard output, exit 0
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string unescaped(const std::string& rest) {
    std::string text;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest.compare(i, 2, "\\n") == 0) {
            text += '\n';
            ++i;
        } else if (rest.compare(i, 2, "\\x") == 0 && i + 3 < rest.size()) {
            text += static_cast<char>(std::stoi(rest.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            text += rest[i];
        }
    }
    return text;
}

void leave_marker(const std::string& path) {
    std::error_code ec;
    std::ofstream marker(path);
    marker << "pid=" << ::getpid() << "\n";
    marker << "cwd=" << std::filesystem::current_path(ec).string() << "\n";
    marker << "stdin=" << std::filesystem::read_symlink("/proc/self/fd/0", ec).string() << "\n";
}

[[noreturn]] void crash() {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}

int version(const std::string& exe) {
    leave_marker(exe + ".ran");
    std::string line;
    std::ifstream behaviours(exe + ".behaviour");
    for (std::string entry; std::getline(behaviours, entry);)
        if (entry.rfind("version ", 0) == 0) line = entry.substr(8);
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (word == "print") {
        const std::string text = unescaped(rest);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (word == "exit") return std::atoi(rest.c_str());
    if (word == "crash") crash();
    if (word == "hang") {
        ::sleep(120);
        return 0;
    }
    return 101;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "version") return version(argv[0]);
    if (argc != 4 || (std::string(argv[1]) != "check" && std::string(argv[1]) != "run") ||
        std::string(argv[2]) != "-c")
        return 100;
    const std::string mode = argv[1];
    const std::string config = argv[3];
    {
        std::error_code ec;
        std::ofstream marker(config + ".ran");
        marker << "pid=" << ::getpid() << "\n";
        marker << "cwd=" << std::filesystem::current_path(ec).string() << "\n";
        marker << "stdin=" << std::filesystem::read_symlink("/proc/self/fd/0", ec).string() << "\n";
    }
    std::string line;
    std::ifstream behaviours(std::string(argv[0]) + ".behaviour");
    if (behaviours) {
        for (std::string entry; std::getline(behaviours, entry);)
            if (entry.rfind(mode + " ", 0) == 0) line = entry.substr(mode.size() + 1);
    } else {
        std::ifstream in(config);
        std::getline(in, line);
    }
    const std::string word = line.substr(0, line.find(' '));
    const std::string rest = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (word == "exit") return std::atoi(rest.c_str());
    if (word == "stderr") {
        std::string text;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest.compare(i, 2, "\\n") == 0) {
                text += '\n';
                ++i;
            } else {
                text += rest[i];
            }
        }
        std::fputs(text.c_str(), stderr);
        return 1;
    }
    if (word == "flood") {
        std::string chunk(4096, 'x');
        for (long left = std::atol(rest.c_str()); left > 0; left -= 4096) {
            std::fwrite(chunk.data(), 1, left < 4096 ? left : 4096, stderr);
        }
        return 2;
    }
    if (word == "crash") {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (word == "hang") {
        ::sleep(120);
        return 0;
    }
    return 101;
}
