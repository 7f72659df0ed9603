// File queries and operations on POSIX systems. stat is 64-bit on the 64-bit
// systems the tool is built for, so sizes of 2 GiB and more come through whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

bool flush_to_disk(FILE* file) {
    return fflush(file) == 0 && fsync(fileno(file)) == 0;
}
