// File queries and operations on POSIX systems. stat is 64-bit on the 64-bit
// systems the tool is built for, so sizes of 2 GiB and more come through whole.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/console.h"

static_assert(sizeof(off_t) == 8, "file sizes must be 64-bit");

bool is_directory(const char* path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

int64_t file_size(const char* path) {
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<int64_t>(status.st_size);
}

void make_folder(const char* path) {
    mkdir(path, 0777);
}

bool replace_file(const char* from, const char* to) {
    return rename(from, to) == 0;
}

void remove_file(const char* path) {
    unlink(path);
}

unsigned usable_processors() {
    cpu_set_t set;
    unsigned machine = std::thread::hardware_concurrency();
    if (machine == 0) machine = 1;
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return machine;
    unsigned allowed = static_cast<unsigned>(CPU_COUNT(&set));
    return allowed == 0 || allowed > machine ? machine : allowed;
}

bool flush_to_disk(FILE* file) {
    return fflush(file) == 0 && fsync(fileno(file)) == 0;
}

void start_flush_to_disk(FILE* file) {
    // Linux leaves what was written in its cache until far more of it is
    // there than a pak has, and would only start on the disk at the flush.
    sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}
