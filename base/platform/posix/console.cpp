/*
 * Installs handlers for the signals that end the process and blocks those signals once it is
 * ending. The same set is the mask while a handler runs, so one ending signal cannot interrupt the
 * handler of another.
 */
#include "base/platform/platform.h"

#include <signal.h>
#include <unistd.h>

namespace base::platform {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    for (const int sig : kEndingSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

bool setSignalHandler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = terminationSignals();
    action.sa_flags = 0;
    return sigaction(sig, &action, nullptr) == 0;
}

bool setEndingSignalHandler(void (*handler)(int)) {
    bool ok = true;
    // The call stands before ok, so one failure does not keep the later signals from getting their
    // handler.
    for (const int sig : kEndingSignals) ok = setSignalHandler(sig, handler) && ok;
    return ok;
}

void holdTerminationSignals() {
    const sigset_t set = terminationSignals();
    (void)sigprocmask(SIG_BLOCK, &set, nullptr);
}

void exitImmediately(int code) { _exit(code); }

}  // namespace base::platform
