// What the threads of the run share on every system.
#include "app/threads.h"

#include <pthread.h>

#include <atomic>

// Static initialisation runs on the thread that then runs main.
static const pthread_t main_thread = pthread_self();

bool on_main_thread() {
    return pthread_equal(pthread_self(), main_thread) != 0;
}

std::chrono::steady_clock::time_point stop_grace_end() {
    using Clock = std::chrono::steady_clock;
    // Written once, by whichever thread comes first after the stop.
    static std::atomic<Clock::rep> end{0};
    Clock::rep unset = 0;
    Clock::rep grace = (Clock::now() + std::chrono::milliseconds(STOP_GRACE_MS)).time_since_epoch().count();
    end.compare_exchange_strong(unset, grace);
    return Clock::time_point(Clock::duration(end.load()));
}

// Set by the main thread when a wait gave up on a thread; read by finish,
// which then ends the process as a stopped one.
static std::atomic<bool> left_behind{false};

void note_thread_left_behind() {
    left_behind = true;
}

bool thread_left_behind() {
    return left_behind;
}
