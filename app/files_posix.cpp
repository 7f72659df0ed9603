// File queries and operations on POSIX systems. stat is 64-bit on the 64-bit
// systems the tool is built for, so sizes of 2 GiB and more come through whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/files.h"

static_assert(sizeof(off_t) == 8, "file sizes must be 64-bit");

// Paths here are UTF-8 or bytes that mean nothing more: no byte below 0x80
// is ever part of a longer character.
size_t path_char_length(const char*) {
    return 1;
}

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

// O_NONBLOCK: the open of a FIFO would wait for a writer for ever.
FILE* open_regular_file(const char* path) {
    int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status;
    FILE* file = nullptr;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0) {
        file = fdopen(descriptor, "rb");
    }
    if (!file) close(descriptor);
    return file;
}

void failure_reason(int error, char* reason) {
    // The GNU strerror_r, which gives its own words or fills the buffer.
    char words[REASON_SIZE];
    snprintf(reason, REASON_SIZE, "%s", error == 0 ? "" : strerror_r(error, words, sizeof(words)));
}

bool replace_file(const char* from, const char* to, char* reason) {
    if (rename(from, to) == 0) return true;
    failure_reason(errno, reason);
    return false;
}

void remove_file(const char* path) {
    unlink(path);
}

// unlink removes a link, not what it points at; O_EXCL with O_NOFOLLOW makes
// the file only where nothing stands, not even a dangling link.
FILE* create_new_file(const char* path, char* reason) {
    unlink(path);
    int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        int error = errno;
        struct stat status;
        if (error == EEXIST && lstat(path, &status) == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
        failure_reason(error, reason);
        return nullptr;
    }
    FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        failure_reason(errno, reason);
        close(descriptor);
        unlink(path);
    }
    return file;
}

// Some network and virtual drives cannot flush to their disk at all, and say
// so; what was written is then all there, as far as this system can tell.
static const int cannot_flush_errors[] = {EINVAL, ENOTSUP, EOPNOTSUPP};

bool flush_to_disk(FILE* file) {
    if (fflush(file) != 0) return false;
    if (fsync(fileno(file)) == 0) return true;
    for (int error : cannot_flush_errors) {
        if (errno == error) return true;
    }
    return false;
}

// Linux doubles its read-ahead for a file read in order.
bool open_input_file(InputFile* file, const char* path) {
    file->handle = open(path, O_RDONLY | O_CLOEXEC);
    if (file->handle < 0) return false;
    posix_fadvise(static_cast<int>(file->handle), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

int64_t read_now(const InputFile* file, uint64_t offset, void* buffer, size_t length) {
    if (offset > static_cast<uint64_t>(INT64_MAX) - length) {
        errno = EINVAL;
        return -1;
    }
    size_t got = 0;
    while (got < length) {
        ssize_t n = pread(static_cast<int>(file->handle), static_cast<unsigned char*>(buffer) + got,
                          length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

void close_input_file(InputFile* file) {
    if (file->handle >= 0) close(static_cast<int>(file->handle));
    file->handle = -1;
}

// Another program may write into a file that the run holds open: that moves
// its time of modification, in nanoseconds, and perhaps its size.
bool stamp_input_file(const InputFile* file, FileStamp* stamp) {
    struct stat status;
    if (fstat(static_cast<int>(file->handle), &status) != 0) return false;
    stamp->size = static_cast<int64_t>(status.st_size);
    stamp->changed = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return true;
}

SystemError keep_system_error() {
    return {errno, 0};
}

void give_system_error(SystemError error) {
    errno = error.error;
}

void start_flush_to_disk(FILE* file) {
    // Linux leaves what was written in its cache until far more of it is
    // there than a pak has, and would only start on the disk at the flush.
    sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
}
