// A process that commits an account session for the given device key on the
// simulated machine of its environment and prints the stored text.
#include <cstdio>
#include <string>

#include "services/account/session_store/session_store.h"

int main(int argc, char** argv) {
    using namespace pyrrox::session_store;
    if (argc != 3 || std::string(argv[1]) != "commit") {
        std::fputs("usage: session_probe commit <device key>\n", stderr);
        return 2;
    }
    AuthSession session;
    session.auth_from = AuthFrom::Account;
    session.auth_from_key = argv[2];
    session.auth_token = "probe-token";
    session.auth_data = "Bearer probe";
    session.updated_at = "2026-01-02T03:04:05+00:00";
    if (auto committed = commit_native_session(session); !committed) {
        std::fprintf(stderr, "%s\n", committed.error().c_str());
        return 1;
    }
    std::printf("%s\n", session.serialize().c_str());
    return 0;
}
