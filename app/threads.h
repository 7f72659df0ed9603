// Threads: the processors the work may be spread over, a worker's priority,
// and the threads of the run, which a stop may leave behind. What differs
// per system lives in threads_posix.cpp and threads_win32.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/console.h"

// The processors this process may run on: those of the machine, or fewer when
// it was started on some of them only. At least 1.
unsigned usable_processors();

// Lets every thread of normal priority, of this process or another, go
// before the calling thread, for the rest of its life: a worker whose work
// no one waits for yet. Needs no rights; where the system refuses, the
// thread goes on as it was.
void lower_thread_priority();

// Starts body(argument) on a thread of its own, which nobody joins: a read
// that a failing disk holds can keep a thread in the system for as long as
// the disk retries, and a stop must not wait for it. Whoever starts a thread
// keeps, in fields of its own, whether it is through. On POSIX systems the
// thread takes no stop signal: they all go to the main thread, which never
// waits in the system for long (a signal given to a thread that the system
// holds in a read waits with it). On Windows the thread, once body returns,
// waits idle until the process ends (threads_win32.cpp says why). False
// when the system will not start a thread (a process limit, low memory):
// the caller does the work itself.
bool start_thread(void* (*body)(void*), void* argument);

// The one lock and condition with which the main thread hands each of its
// reads to the reader thread and takes the answer back (app/reads.cpp), a
// few hundred times a run. On Windows they are the system's slim lock and
// condition variable, which wait and wake in the process where they can;
// the C++ runtime's there go through semaphores of the system, a call into
// it for every wait and every wake.
void lock_hand_off();
void unlock_hand_off();
// With the lock held: waits until woken, or for `ms` milliseconds at most
// when `ms` >= 0; may also return without either, as any condition
// variable may.
void wait_for_hand_off(int ms);
void wake_hand_off();

// True on the thread that runs main.
bool on_main_thread();

// How often a wait of the main thread looks for a stop, which no stop
// handler can announce to a condition variable; and how long, after a stop,
// the run still waits for the threads that have work under way: longer than
// any block of the work takes, and short enough that the user sees the run
// end at once.
enum { STOP_LOOK_MS = 100, STOP_GRACE_MS = 500 };

// STOP_GRACE_MS after the first call that found the run stopped. Only once
// stop_requested() holds.
std::chrono::steady_clock::time_point stop_grace_end();

// A wait_unless_stopped gave up: a thread of the run may still be at work.
// The process then cannot end the normal way, whose end destroys the static
// objects that such a thread may still use; it ends as a stopped one.
void note_thread_left_behind();
bool thread_left_behind();

// Waits, with `guard` held on the mutex that `changed` goes with, until
// `done()` holds. Once the user has stopped the run, it waits no longer than
// stop_grace_end(): a thread that is still not through by then is held in
// the system, and the run ends without it. True when `done()` holds.
template <typename Done>
bool wait_unless_stopped(std::unique_lock<std::mutex>& guard, std::condition_variable& changed, Done done) {
    while (!done()) {
        if (stop_requested()) {
            if (changed.wait_until(guard, stop_grace_end(), done)) return true;
            note_thread_left_behind();
            return false;
        }
        changed.wait_for(guard, std::chrono::milliseconds(STOP_LOOK_MS));
    }
    return true;
}

