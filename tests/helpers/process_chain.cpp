// A process that starts the next of a chain and then waits: the test copies it
// under several program names and starts the first.
//   process_chain <ready folder> [<next executable> ...] [--<own argument> ...]
// Each process starts the first executable named after the folder with the
// rest of the list (arguments from the first that begins with "--" on are its
// own: neither started nor handed on), writes an empty file named by its own
// pid into the folder once its child runs, and ends when its parent ends (or
// after 60 s).
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 0;  // the parent ended before the mark was set
    int chain_end = 2;
    while (chain_end < argc && std::string(argv[chain_end]).rfind("--", 0) != 0) ++chain_end;
    if (chain_end > 2) {
        std::vector<char*> args{argv[2], argv[1]};
        for (int i = 3; i < chain_end; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        const pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            execv(argv[2], args.data());
            _exit(127);
        }
    }
    const std::string mark = std::string(argv[1]) + "/" + std::to_string(getpid());
    if (FILE* f = std::fopen(mark.c_str(), "w")) std::fclose(f);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
