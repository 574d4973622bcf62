#include "support/helper_process.h"

#include <sys/prctl.h>
#include <unistd.h>

namespace pyrrox::testing {

HelperLifetime::HelperLifetime() {
    sigemptyset(&ending_);
    sigaddset(&ending_, SIGTERM);
    sigaddset(&ending_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending_, nullptr);
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    parent_alive_ = getppid() == parent;  // the parent may have ended before the request took hold
}

void HelperLifetime::wait_for_end() const {
    int received = 0;
    sigwait(&ending_, &received);
}

}  // namespace pyrrox::testing
