// Preloaded into the program by the thread-failure tests, as a process limit
// or low memory would do it: pthread_create starts the first
// MARLOWEN_THREADS_ALLOWED threads of the process and refuses every later one
// with EAGAIN. Each refusal adds a line to the file that
// MARLOWEN_THREADS_REFUSED names, so that a test sees the refusals happen.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<int> calls{0};

void note_refusal() {
    const char* log = getenv("MARLOWEN_THREADS_REFUSED");
    if (!log || !*log) return;
    FILE* file = fopen(log, "a");
    if (!file) return;
    fputs("refused\n", file);
    fclose(file);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    const char* allowed = getenv("MARLOWEN_THREADS_ALLOWED");
    if (allowed && *allowed && calls++ >= atoi(allowed)) {
        note_refusal();
        return EAGAIN;
    }
    static CreateThread next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    return next ? next(thread, attr, start, arg) : EAGAIN;
}
