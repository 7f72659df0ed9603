// Stops on POSIX systems: SIGINT (Ctrl+C), SIGTERM (a shutdown, kill) and
// SIGHUP (a closed terminal). The handler only sets flags, which is all that
// may be done in one; the copy and the music stage clean up where they look
// at the flag. SA_RESTART: no read or write of the run is cut short by it.
// The handler also wakes whoever waits for standard output (console_posix.cpp)
// through a pipe, so that a terminal or a pipe that takes no text does not keep
// a stop from ending the run.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "app/console.h"

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// One event often sends two stops: a closed terminal window or a dropped ssh
// session a SIGHUP from the shell and another from the kernel 0.3 ms later,
// systemd's end of a session SIGTERM and SIGHUP at once. Within this time of
// the first, only a second Ctrl+C is the user's second stop.
static const int64_t one_event_ns = 1000 * 1000 * 1000;

// Written by the handler, read by every thread: the first stop's signal
// (0: none yet) and when it came.
static std::atomic<int> stop_signal{0};
static std::atomic<int64_t> first_stop_at{0};
// Written by the main thread as the prompt waits (-1 before): the status that
// a stop then ends the process with.
static std::atomic<int> prompt_status{-1};
// Made by catch_stops before any other thread runs; the handler writes a byte
// into it at the first stop.
static int wake_pipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the handler may only touch lock-free flags");

// clock_gettime may be called in a handler.
static int64_t now_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

static void on_stop(int signal_number) {
    int status = prompt_status.load();
    if (status >= 0) _exit(status);
    int64_t now = now_ns();
    int first = 0;
    if (stop_signal.compare_exchange_strong(first, signal_number)) {
        first_stop_at.store(now);
        if (wake_pipe[1] >= 0) {
            ssize_t written = write(wake_pipe[1], "", 1);
            (void)written;
        }
        return;
    }
    bool second_ctrl_c = first == SIGINT && signal_number == SIGINT;
    if (!second_ctrl_c && now - first_stop_at.load() < one_event_ns) return;
    // The user's second stop: the default action, as soon as the handler returns.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void catch_stops() {
    struct sigaction action = {};
    action.sa_handler = on_stop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    for (int signal_number : stop_signals) {
        // A shell starts a program in the background with SIGINT ignored:
        // it stays ignored.
        struct sigaction before;
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    // A reader of standard output that has gone (| head -1) costs the run
    // its text, not its files: it goes on and finishes them. A write beyond
    // a file-size limit (ulimit -f, some network file systems) fails like one
    // on a full disk.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int stop_wake_descriptor() {
    return wake_pipe[0];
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
