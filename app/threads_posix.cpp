// Threads on POSIX systems.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/threads.h"

unsigned usable_processors() {
    cpu_set_t set;
    unsigned machine = std::thread::hardware_concurrency();
    if (machine == 0) machine = 1;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return machine;
    unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
    return allowed == 0 || allowed > machine ? machine : allowed;
}

// Linux keeps a nice value per thread. At 10 a thread that shares a
// processor with one of nice 0 gets a tenth of it; and no thread without
// rights may take a lowered value back, which no caller asks.
void lower_thread_priority() {
    const id_t thread = static_cast<id_t>(gettid());
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) setpriority(PRIO_PROCESS, thread, nice + 10);
}

// The new thread inherits the signals blocked where it is made.
bool start_thread(void* (*body)(void*), void* argument) {
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    pthread_t thread;
    bool started = pthread_create(&thread, nullptr, body, argument) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (started) pthread_detach(thread);
    return started;
}

// Never destroyed: the reader thread waits on them for the life of the
// process.
static std::mutex& hand_off = *new std::mutex();
static std::condition_variable& handed = *new std::condition_variable();

void lock_hand_off() {
    hand_off.lock();
}

void unlock_hand_off() {
    hand_off.unlock();
}

void wait_for_hand_off(int ms) {
    std::unique_lock<std::mutex> guard(hand_off, std::adopt_lock);
    if (ms < 0) {
        handed.wait(guard);
    } else {
        handed.wait_for(guard, std::chrono::milliseconds(ms));
    }
    guard.release();
}

void wake_hand_off() {
    handed.notify_all();
}
