// Stops on POSIX systems: SIGINT (Ctrl+C), SIGTERM (a shutdown, kill) and
// SIGHUP (a closed terminal). The handler only sets flags, which is all that
// may be done in one; the copy and the music stage clean up where they look
// at the flag. SA_RESTART: no read or write of the run is cut short by it.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "app/console.h"

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

static std::atomic<int> stop_signal{0};
static std::atomic<int> prompt_status{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free flags");

static void on_stop(int signal_number) {
    int status = prompt_status.load();
    if (status >= 0) _exit(status);
    int first = 0;
    if (!stop_signal.compare_exchange_strong(first, signal_number)) {
        // The second stop: the default action, as soon as the handler returns.
        signal(signal_number, SIG_DFL);
        raise(signal_number);
    }
}

void catch_stops() {
    struct sigaction action = {};
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : stop_signals) {
        // A shell starts a program in the background with SIGINT ignored:
        // it stays ignored.
        struct sigaction before;
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

bool stop_requested() {
    return stop_signal.load() != 0;
}

void prompt_waits(int status) {
    prompt_status.store(status);
}

void end_stopped_process() {
    int signal_number = stop_signal.load();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);
}
