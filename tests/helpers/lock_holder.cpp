// Holds a lock file for a test: locks the first byte of the file named by its
// argument, writes "held" and a line feed to standard output, and keeps the
// lock until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lock_holder <lock file>\n");
        return 2;
    }
    auto lock = pyrrox::platform::lock_file_blocking(argv[1]);
    if (!lock) {
        std::fprintf(stderr, "lock failed: %s\n", lock.error().c_str());
        return 1;
    }
    std::cout << "held" << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
