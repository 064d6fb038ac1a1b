#include "base/platform/platform.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace base::platform {
namespace {

// Per process: the handler Ctrl-C at the console runs. The console calls it
// on a thread of its own.
struct ConsoleHandlers {
    std::atomic<void (*)(int)> interrupt{nullptr};
    std::atomic<bool> registered{false};
    std::atomic<bool> held{false};  // the process is ending: events are swallowed
};

ConsoleHandlers& handlers() {
    static ConsoleHandlers h;
    return h;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (handlers().held.load()) return TRUE;
    void (*handler)(int) = handlers().interrupt.load();
    if (handler == nullptr) return FALSE;
    handler(SIGINT);
    return TRUE;
}

}  // namespace

bool setSignalHandler(int sig, void (*handler)(int)) {
    if (sig != SIGINT) return std::signal(sig, handler) != SIG_ERR;
    handlers().interrupt.store(handler);
    handlers().held.store(false);
    if (handlers().registered.exchange(true)) return true;
    return SetConsoleCtrlHandler(&onConsoleEvent, TRUE) != 0;
}

void holdTerminationSignals() {
    handlers().held.store(true);
    // Ctrl-C is ignored from now on, and so is SIGTERM.
    SetConsoleCtrlHandler(nullptr, TRUE);
    (void)std::signal(SIGTERM, SIG_IGN);
}

void exitImmediately(int code) { _exit(code); }

}  // namespace base::platform
