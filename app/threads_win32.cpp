// Threads on Windows, where a stop reaches the console handler on a thread
// of its own, whatever the others do.
#include <windows.h>
#include <pthread.h>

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

bool start_thread(void* (*body)(void*), void* argument) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, body, argument) != 0) return false;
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
