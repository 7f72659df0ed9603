// Faults that the tests put under the program, loaded with LD_PRELOAD. It
// sits below the Linux program and below Wine's unix side alike: Wine writes
// the console text of a redirected .exe with write, flushes files with fsync
// and sleeps in select. The environment chooses what happens:
//
//   MARLOWEN_FAULT_FSYNC_ERRNO=n   every fsync and fdatasync fails with errno n
//   MARLOWEN_FAULT_ON_TEXT=text    the moment: the program writes `text`
//   MARLOWEN_FAULT_REMOVE=path     at that moment `path` is removed
//   MARLOWEN_FAULT_RESIZE=path     at that moment `path` is cut or grown to
//   MARLOWEN_FAULT_RESIZE_TO=n     n bytes, as a source that Steam updates
//   MARLOWEN_FAULT_RENAME=path     at that moment the file `other` is renamed
//   MARLOWEN_FAULT_RENAME_FROM=other  over `path`, as a new version is put in
//                                  the place of the old
//   MARLOWEN_FAULT_OVERWRITE=path  at that moment 4096 bytes of `path` from
//   MARLOWEN_FAULT_OVERWRITE_AT=n  byte n on are written over, in place: the
//                                  file keeps its size
//   MARLOWEN_FAULT_WAIT=path       at that moment `path` is made, holding the
//                                  process id, and the program waits until
//                                  `path`.go exists
//   MARLOWEN_FAULT_SLEEP=path      the program's first sleep (after that
//                                  moment, when there is one) makes `path`
//                                  and waits for `path`.go
//   MARLOWEN_FAULT_OPEN=suffix     a second kind of moment: the first open of
//                                  a file whose path ends in `suffix`, with
//                                  fopen or open (Linux programs only: Wine's
//                                  server opens the files of a Windows program)
//   MARLOWEN_FAULT_OPEN_THREAD=other  ... by a thread other than the first
//                                  (a music worker, not the main thread)
//   MARLOWEN_FAULT_OPEN_WAIT=path  at that moment `path` is made and the
//                                  opening thread waits until `path`.go exists
//   MARLOWEN_FAULT_OPEN_RESIZE_TO=n  then the file is cut or grown to n bytes,
//                                  and only then opened
//   MARLOWEN_FAULT_THREADS_ALLOWED=n  pthread_create starts the first n
//                                  threads and refuses every later one with
//                                  EAGAIN, as a process limit or low memory
//                                  does (Linux programs only: Wine starts
//                                  threads of its own)
//   MARLOWEN_FAULT_THREADS_REFUSED=path  each refusal adds a line to `path`
//   MARLOWEN_FAULT_THREAD_ENDED=path  the first thread that starts after
//                                  the text moment makes `path` as it ends:
//                                  under Wine, the thread on which a Ctrl+C
//                                  runs the program's console handler
//   MARLOWEN_FAULT_EIO=suffix      bad sectors: every read of a file whose
//   MARLOWEN_FAULT_EIO_FROM=n      path ends in `suffix` that reaches byte n
//                                  or beyond fails with EIO, as a failing
//                                  disk answers (pread for the Linux program,
//                                  read and pread for Wine's unix side); with
//                                  MARLOWEN_FAULT_ON_TEXT, only from that
//                                  moment on, as a drive that drops out
//
// Each moment comes once, and every wait ends only on a file that the test
// makes: nothing here depends on how fast anything runs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t moment_lock = PTHREAD_MUTEX_INITIALIZER;
static int moment_passed;
static int open_moment_passed;
static int sleep_signalled;

// The function that the program would have called without the shim. POSIX
// gives it as an object pointer, which ISO C does not let a cast turn into a
// function pointer.
static void take_next(const char* name, void* function_pointer) {
    void* symbol = dlsym(RTLD_NEXT, name);
    memcpy(function_pointer, &symbol, sizeof(symbol));
}

// Made whole under its name, holding the process id.
static void make_file(const char* path) {
    char part[4096], pid[32];
    snprintf(part, sizeof(part), "%s.new", path);
    int descriptor = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0) return;
    int length = snprintf(pid, sizeof(pid), "%d\n", (int)getpid());
    ssize_t (*real_write)(int, const void*, size_t);
    take_next("write", &real_write);
    if (real_write(descriptor, pid, (size_t)length) != length) length = -1;
    close(descriptor);
    if (length > 0) rename(part, path);
}

static void wait_for_go(const char* path) {
    char go[4096];
    snprintf(go, sizeof(go), "%s.go", path);
    make_file(path);
    struct timespec pause = {0, 10 * 1000 * 1000};
    while (access(go, F_OK) != 0) nanosleep(&pause, NULL);
}

// 1 for the one caller that comes first to the moment that `passed` notes.
static int first_time(int* passed) {
    pthread_mutex_lock(&moment_lock);
    int first = !*passed;
    *passed = 1;
    pthread_mutex_unlock(&moment_lock);
    return first;
}

// Writes over 4096 bytes of the file in place, with bytes that no pak of the
// tests holds there.
static void overwrite(const char* path) {
    const char* at = getenv("MARLOWEN_FAULT_OVERWRITE_AT");
    unsigned char junk[4096];
    memset(junk, 0xA5, sizeof(junk));
    int descriptor = open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0 || pwrite(descriptor, junk, sizeof(junk), at && *at ? atoll(at) : 0) != sizeof(junk)) {
        abort();
    }
    close(descriptor);
}

static void watch(const void* bytes, size_t length) {
    const char* text = getenv("MARLOWEN_FAULT_ON_TEXT");
    // The copy's blocks go through write too; text comes in smaller pieces.
    if (!text || !*text || length > 65536) return;
    if (!memmem(bytes, length, text, strlen(text))) return;
    if (!first_time(&moment_passed)) return;
    const char* removed = getenv("MARLOWEN_FAULT_REMOVE");
    if (removed && *removed) unlink(removed);
    const char* resized = getenv("MARLOWEN_FAULT_RESIZE");
    const char* resized_to = getenv("MARLOWEN_FAULT_RESIZE_TO");
    if (resized && *resized && resized_to && *resized_to) {
        if (truncate(resized, atoll(resized_to)) != 0) abort();
    }
    const char* renamed = getenv("MARLOWEN_FAULT_RENAME");
    const char* renamed_from = getenv("MARLOWEN_FAULT_RENAME_FROM");
    if (renamed && *renamed && renamed_from && *renamed_from && rename(renamed_from, renamed) != 0) abort();
    const char* overwritten = getenv("MARLOWEN_FAULT_OVERWRITE");
    if (overwritten && *overwritten) overwrite(overwritten);
    const char* waiting = getenv("MARLOWEN_FAULT_WAIT");
    if (waiting && *waiting) wait_for_go(waiting);
}

size_t fwrite(const void* bytes, size_t size, size_t count, FILE* stream) {
    static size_t (*real_fwrite)(const void*, size_t, size_t, FILE*);
    if (!real_fwrite) take_next("fwrite", &real_fwrite);
    size_t written = real_fwrite(bytes, size, count, stream);
    if (stream == stdout) watch(bytes, size * count);
    return written;
}

ssize_t write(int descriptor, const void* bytes, size_t length) {
    static ssize_t (*real_write)(int, const void*, size_t);
    if (!real_write) take_next("write", &real_write);
    ssize_t written = real_write(descriptor, bytes, length);
    watch(bytes, length);
    return written;
}

static int ends_in(const char* path, const char* suffix) {
    size_t length = strlen(path), suffix_length = strlen(suffix);
    return length >= suffix_length && strcmp(path + length - suffix_length, suffix) == 0;
}

// True when a read of `length` bytes at `offset` of `descriptor` meets the
// bad sectors.
static int on_bad_sectors(int descriptor, off_t offset, size_t length) {
    const char* suffix = getenv("MARLOWEN_FAULT_EIO");
    if (!suffix || !*suffix || length == 0 || offset < 0) return 0;
    const char* text = getenv("MARLOWEN_FAULT_ON_TEXT");
    if (text && *text && !__atomic_load_n(&moment_passed, __ATOMIC_SEQ_CST)) return 0;
    const char* from = getenv("MARLOWEN_FAULT_EIO_FROM");
    long long bad = from && *from ? atoll(from) : 0;
    if ((long long)offset + (long long)length <= bad) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", descriptor);
    ssize_t got = readlink(link, path, sizeof(path) - 1);
    if (got <= 0) return 0;
    path[got] = '\0';
    return ends_in(path, suffix);
}

size_t fread(void* bytes, size_t size, size_t count, FILE* stream) {
    static size_t (*real_fread)(void*, size_t, size_t, FILE*);
    if (!real_fread) take_next("fread", &real_fread);
    const char* suffix = getenv("MARLOWEN_FAULT_EIO");
    if (suffix && *suffix && on_bad_sectors(fileno(stream), ftello(stream), size * count)) {
        stream->_flags |= _IO_ERR_SEEN;  // what ferror then reports, as after a read error
        errno = EIO;
        return 0;
    }
    return real_fread(bytes, size, count, stream);
}

ssize_t read(int descriptor, void* bytes, size_t length) {
    static ssize_t (*real_read)(int, void*, size_t);
    if (!real_read) take_next("read", &real_read);
    const char* suffix = getenv("MARLOWEN_FAULT_EIO");
    if (suffix && *suffix && on_bad_sectors(descriptor, lseek(descriptor, 0, SEEK_CUR), length)) {
        errno = EIO;
        return -1;
    }
    return real_read(descriptor, bytes, length);
}

ssize_t pread(int descriptor, void* bytes, size_t length, off_t offset) {
    static ssize_t (*real_pread)(int, void*, size_t, off_t);
    if (!real_pread) take_next("pread", &real_pread);
    if (on_bad_sectors(descriptor, offset, length)) {
        errno = EIO;
        return -1;
    }
    return real_pread(descriptor, bytes, length, offset);
}

ssize_t pread64(int descriptor, void* bytes, size_t length, off_t offset) {
    return pread(descriptor, bytes, length, offset);
}

// Called before every fopen and open, the ways the program opens its paks
// and makes its files: at the open moment, the wait and the resize.
static void watch_open(const char* path) {
    const char* suffix = getenv("MARLOWEN_FAULT_OPEN");
    if (!suffix || !*suffix || !path) return;
    if (!ends_in(path, suffix)) return;
    const char* thread = getenv("MARLOWEN_FAULT_OPEN_THREAD");
    if (thread && strcmp(thread, "other") == 0 && syscall(SYS_gettid) == getpid()) return;
    if (!first_time(&open_moment_passed)) return;
    const char* waiting = getenv("MARLOWEN_FAULT_OPEN_WAIT");
    if (waiting && *waiting) wait_for_go(waiting);
    const char* resized_to = getenv("MARLOWEN_FAULT_OPEN_RESIZE_TO");
    if (resized_to && *resized_to && truncate(path, atoll(resized_to)) != 0) abort();
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real_fopen)(const char*, const char*);
    if (!real_fopen) take_next("fopen", &real_fopen);
    watch_open(path);
    return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static FILE* (*real_fopen64)(const char*, const char*);
    if (!real_fopen64) take_next("fopen64", &real_fopen64);
    watch_open(path);
    return real_fopen64(path, mode);
}

// The mode argument is there when the flags create a file.
static mode_t mode_of(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    static int (*real_open)(const char*, int, ...);
    if (!real_open) take_next("open", &real_open);
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    watch_open(path);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static int (*real_open64)(const char*, int, ...);
    if (!real_open64) take_next("open64", &real_open64);
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_of(flags, arguments);
    va_end(arguments);
    watch_open(path);
    return real_open64(path, flags, mode);
}

static int failed_flush(void) {
    const char* chosen = getenv("MARLOWEN_FAULT_FSYNC_ERRNO");
    if (!chosen || !*chosen) return 0;
    errno = atoi(chosen);
    return 1;
}

int fsync(int descriptor) {
    static int (*real_fsync)(int);
    if (failed_flush()) return -1;
    if (!real_fsync) take_next("fsync", &real_fsync);
    return real_fsync(descriptor);
}

int fdatasync(int descriptor) {
    static int (*real_fdatasync)(int);
    if (failed_flush()) return -1;
    if (!real_fdatasync) take_next("fdatasync", &real_fdatasync);
    return real_fdatasync(descriptor);
}

// Wine's Sleep: a select on no descriptors at all.
int select(int count, fd_set* reading, fd_set* writing, fd_set* failing, struct timeval* timeout) {
    static int (*real_select)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    if (!real_select) take_next("select", &real_select);
    const char* signal = getenv("MARLOWEN_FAULT_SLEEP");
    if (count == 0 && !reading && !writing && !failing && signal && *signal) {
        const char* text = getenv("MARLOWEN_FAULT_ON_TEXT");
        pthread_mutex_lock(&moment_lock);
        int first = (moment_passed || !text || !*text) && !sleep_signalled;
        if (first) sleep_signalled = 1;
        pthread_mutex_unlock(&moment_lock);
        if (first) wait_for_go(signal);
    }
    return real_select(count, reading, writing, failing, timeout);
}

static void note_refusal(void) {
    const char* log = getenv("MARLOWEN_FAULT_THREADS_REFUSED");
    if (!log || !*log) return;
    FILE* file = fopen(log, "a");
    if (!file) return;
    fputs("refused\n", file);
    fclose(file);
}

// The thread watched for MARLOWEN_FAULT_THREAD_ENDED: its own start, and
// the note it leaves however it ends (a return, or pthread_exit, as Wine's
// threads end).
static struct {
    void* (*start)(void*);
    void* argument;
} watched_thread;
static int thread_watched;

static void note_thread_end(void* path) {
    make_file((const char*)path);
}

static void* run_watched_thread(void* unused) {
    (void)unused;
    void* result;
    pthread_cleanup_push(note_thread_end, getenv("MARLOWEN_FAULT_THREAD_ENDED"));
    result = watched_thread.start(watched_thread.argument);
    pthread_cleanup_pop(1);
    return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    static int (*real_pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static int started;
    const char* allowed = getenv("MARLOWEN_FAULT_THREADS_ALLOWED");
    if (allowed && *allowed && __atomic_fetch_add(&started, 1, __ATOMIC_SEQ_CST) >= atoi(allowed)) {
        note_refusal();
        return EAGAIN;
    }
    if (!real_pthread_create) take_next("pthread_create", &real_pthread_create);
    const char* ended = getenv("MARLOWEN_FAULT_THREAD_ENDED");
    if (ended && *ended) {
        pthread_mutex_lock(&moment_lock);
        int watch_it = moment_passed && !thread_watched;
        if (watch_it) thread_watched = 1;
        pthread_mutex_unlock(&moment_lock);
        if (watch_it) {
            watched_thread.start = start;
            watched_thread.argument = argument;
            return real_pthread_create(thread, attributes, run_watched_thread, NULL);
        }
    }
    return real_pthread_create(thread, attributes, start, argument);
}
