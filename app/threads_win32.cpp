// Threads on Windows, where a stop reaches the console handler on a thread
// of its own, whatever the others do.
#include <windows.h>
#include <pthread.h>

#include <cstdlib>
#include <thread>

#include "app/threads.h"

unsigned usable_processors() {
    unsigned machine = std::thread::hardware_concurrency();
    if (machine == 0) machine = 1;
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return machine;
    unsigned allowed = 0;
    for (; process != 0; process &= process - 1) allowed++;
    return allowed == 0 || allowed > machine ? machine : allowed;
}

// Windows runs a thread of a lower priority only where none of a higher one
// is ready, and lifts one that waited for seconds, so none starves.
void lower_thread_priority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

// A thread of the run that is through stays, idle, until the process ends.
// Wine, which runs this program on Linux and macOS, can take the process
// down with a crash of its own when the process ends while one of its
// threads is in its last steps: a run then prints its whole text and dies of
// SIGSEGV in such a thread. A thread that waits is ended with the process
// the way every program's are. On Windows this costs the thread's stack.
struct ThreadStart {
    void* (*body)(void*);
    void* argument;
};

static void* run_then_wait(void* start_record) {
    ThreadStart start = *static_cast<ThreadStart*>(start_record);
    free(start_record);
    start.body(start.argument);
    for (;;) Sleep(INFINITE);
    return nullptr;
}

bool start_thread(void* (*body)(void*), void* argument) {
    ThreadStart* start = static_cast<ThreadStart*>(malloc(sizeof(ThreadStart)));
    if (!start) return false;
    *start = {body, argument};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_then_wait, start) != 0) {
        free(start);
        return false;
    }
    pthread_detach(thread);
    return true;
}

static SRWLOCK hand_off = SRWLOCK_INIT;
static CONDITION_VARIABLE handed = CONDITION_VARIABLE_INIT;

void lock_hand_off() {
    AcquireSRWLockExclusive(&hand_off);
}

void unlock_hand_off() {
    ReleaseSRWLockExclusive(&hand_off);
}

void wait_for_hand_off(int ms) {
    SleepConditionVariableSRW(&handed, &hand_off, ms < 0 ? INFINITE : static_cast<DWORD>(ms), 0);
}

void wake_hand_off() {
    WakeAllConditionVariable(&handed);
}
