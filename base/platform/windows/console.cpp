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
    std::atomic<void (*)(int)> ending{nullptr};  // close, log-off, shutdown
    std::atomic<bool> registered{false};
    std::atomic<bool> held{false};  // the process is ending: events are swallowed
};

ConsoleHandlers& handlers() {
    static ConsoleHandlers h;
    return h;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    const bool ending = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!interrupt && !ending) return FALSE;
    if (handlers().held.load()) return TRUE;
    void (*handler)(int) = interrupt ? handlers().interrupt.load() : handlers().ending.load();
    if (handler == nullptr) return FALSE;
    // The ending handler does not return: the system waits for it a few seconds.
    handler(interrupt ? SIGINT : SIGTERM);
    return TRUE;
}

bool registerConsoleHandler() {
    if (handlers().registered.exchange(true)) return true;
    return SetConsoleCtrlHandler(&onConsoleEvent, TRUE) != 0;
}

}  // namespace

bool setSignalHandler(int sig, void (*handler)(int)) {
    if (sig != SIGINT) return std::signal(sig, handler) != SIG_ERR;
    handlers().interrupt.store(handler);
    handlers().held.store(false);
    return registerConsoleHandler();
}

bool setEndingSignalHandler(void (*handler)(int)) {
    const bool signalled = std::signal(SIGTERM, handler) != SIG_ERR;
    handlers().ending.store(handler);
    handlers().held.store(false);
    return registerConsoleHandler() && signalled;
}

void holdTerminationSignals() {
    handlers().held.store(true);
    // Ctrl-C is ignored from now on, and so is SIGTERM.
    SetConsoleCtrlHandler(nullptr, TRUE);
    (void)std::signal(SIGTERM, SIG_IGN);
}

void exitImmediately(int code) { _exit(code); }

}  // namespace base::platform
