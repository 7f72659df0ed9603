// A hard disk for the benchmarks and the tests, as a FUSE file system: it
// shows a folder read-only and makes every read wait as long as one disk
// would make it wait.
//
// The files of the folder lie one after another on a virtual platter, in
// the order of their paths. One head serves the requests in the order they
// reach its queue: a request that does not start where the head stands
// costs a seek (one that starts at most 1 MiB ahead costs the time that the
// gap takes to pass under the head instead, and one at most 1 MiB behind
// while the one before is still queued costs nothing more), and every byte
// costs transfer time. The kernel's cache stays on, so that a byte read
// twice costs once, as it does on a real disk; a new mount starts cold.
//
// With --writable the output can go onto the same disk: new files are made
// in the folder, and what is written to them is charged to the same head.
// Like a system's write-back, a file's written bytes go to the disk in runs
// of up to 8 MiB, each run at the end of the platter (or after the file's own
// last run when that is still the end); a write returns at once, a flush of
// the file waits until the disk has its bytes.
//
// --bad PATH:FIRST:END makes every read that touches bytes FIRST to END-1 of
// the file PATH (relative to the folder) fail with EIO: a stretch of bad
// sectors.
//
// --stats FILE writes what the disk did, as "name value" lines, when the
// file system is unmounted (through_at: when it last served a request, in
// seconds since 1970, to set against the start of a run; rereads: the
// requests for bytes that the disk had served before, which the kernel's
// cache let go of); --log FILE a line for every request: when it came
// (seconds since the mount), R or W, the file, its offset and length, "seek"
// when it cost one and "again" when it read bytes served before.
//
// Usage: slow_disk [--seek-ms MS] [--rate-mbs MB] [--writable]
//                  [--bad PATH:FIRST:END] [--stats FILE] [--log FILE] FOLDER MOUNTPOINT
// It returns once the disk is mounted; fusermount3 -u MOUNTPOINT ends it.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <inttypes.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

// Room for the folder's path, a slash and a path below it.
#define FULL_PATH (2 * PATH_MAX + 2)

enum { MAX_FILES = 4096, WRITE_RUN = 8 << 20, SHORT_GAP = 1 << 20 };

struct DiskFile {
    char path[PATH_MAX];  // relative to the folder, without a leading slash
    uint64_t base;        // where its byte 0 lies on the platter
    // A file of the folder: its size, and a bit for each of its pages that
    // the disk has served (null until its first read).
    uint64_t size;
    unsigned char* served;
    // Written files: where its next run goes when it is still the platter's
    // end, and the bytes written since its last run.
    int written;
    uint64_t next;
    uint64_t dirty;
    int64_t done_at;  // when the disk has its last run, in ns of CLOCK_MONOTONIC
};

static struct {
    char folder[PATH_MAX];
    double seek_ns;
    double byte_ns;
    int writable;
    char bad_path[PATH_MAX];
    uint64_t bad_first, bad_end;
    char stats_path[FULL_PATH];
    FILE* log;
    int64_t mounted_at;

    pthread_mutex_t lock;
    struct DiskFile files[MAX_FILES];
    int file_count;
    uint64_t platter_end;
    uint64_t head;
    int64_t free_at;  // when the head has served every request so far
    uint64_t seeks, reads, read_bytes, writes, written_bytes, failed_reads;
    uint64_t rereads, reread_bytes;
    double busy_ns;
} disk;

enum { PAGE = 4096 };

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void sleep_until(int64_t when) {
    struct timespec t = {when / 1000000000, when % 1000000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
    }
}

// Puts a request of `length` bytes at `address` in the head's queue; returns
// when the head will have served it. Called with the lock held.
static int64_t charge(uint64_t address, uint64_t length, char kind, const char* path, uint64_t offset,
                      int again) {
    int64_t start = now_ns();
    if (disk.free_at > start) start = disk.free_at;
    double cost = (double)length * disk.byte_ns;
    // A short way ahead the head need not move: it waits while the gap
    // passes under it, as long as reading the gap would take. A request a
    // short way behind it came in while the one before was still queued
    // (the kernel sends several at once, and the threads below take them in
    // turn): the disk's queue would have served the two in order.
    int behind = address < disk.head;
    int seek = behind ? disk.head - address > SHORT_GAP || disk.free_at <= now_ns()
                      : address - disk.head > SHORT_GAP;
    if (seek) {
        cost += disk.seek_ns;
        disk.seeks++;
    } else if (!behind) {
        cost += (double)(address - disk.head) * disk.byte_ns;
    }
    if (disk.log) {
        fprintf(disk.log, "%.4f %c %s %" PRIu64 " %" PRIu64 "%s%s\n", (now_ns() - disk.mounted_at) / 1e9,
                kind, path, offset, length, seek ? " seek" : "", again ? " again" : "");
    }
    disk.busy_ns += cost;
    disk.free_at = start + (int64_t)cost;
    if (seek || !behind || address + length > disk.head) disk.head = address + length;
    return disk.free_at;
}

static const char* relative(const char* path) {
    while (*path == '/') path++;
    return path;
}

static void backing_path(char* out, const char* path) {
    snprintf(out, FULL_PATH, "%s/%s", disk.folder, relative(path));
}

static struct DiskFile* find_file(const char* path) {
    const char* name = relative(path);
    for (int i = 0; i < disk.file_count; i++) {
        if (strcmp(disk.files[i].path, name) == 0) return &disk.files[i];
    }
    return NULL;
}

static struct DiskFile* add_file(const char* name, uint64_t base) {
    if (disk.file_count == MAX_FILES) return NULL;
    struct DiskFile* file = &disk.files[disk.file_count++];
    memset(file, 0, sizeof(*file));
    snprintf(file->path, sizeof(file->path), "%s", name);
    file->base = base;
    return file;
}

static int by_name(const struct dirent** a, const struct dirent** b) {
    return strcmp((*a)->d_name, (*b)->d_name);
}

// Lays the folder's files on the platter, one after another in path order.
static void lay_out(const char* name) {
    char path[FULL_PATH];
    snprintf(path, sizeof(path), "%s/%s", disk.folder, name);
    struct dirent** entries;
    int count = scandir(path, &entries, NULL, by_name);
    for (int i = 0; i < count; i++) {
        const char* entry = entries[i]->d_name;
        if (strcmp(entry, ".") != 0 && strcmp(entry, "..") != 0) {
            char child[PATH_MAX];
            snprintf(child, sizeof(child), "%s%s%s", name, *name ? "/" : "", entry);
            char full[FULL_PATH];
            snprintf(full, sizeof(full), "%s/%s", disk.folder, child);
            struct stat status;
            if (lstat(full, &status) == 0 && S_ISDIR(status.st_mode)) {
                lay_out(child);
            } else if (lstat(full, &status) == 0 && S_ISREG(status.st_mode)) {
                struct DiskFile* file = add_file(child, disk.platter_end);
                if (file) {
                    file->size = (uint64_t)status.st_size;
                    disk.platter_end += file->size;
                }
            }
        }
        free(entries[i]);
    }
    if (count >= 0) free(entries);
}

// Sends a written file's pending bytes to the disk; returns when the disk
// has them. Called with the lock held.
static int64_t write_run(struct DiskFile* file) {
    if (file->dirty > 0) {
        uint64_t address = file->next == disk.platter_end && file->written ? file->next : disk.platter_end;
        file->done_at = charge(address, file->dirty, 'W', file->path, address, 0);
        disk.platter_end = address + file->dirty;
        file->next = disk.platter_end;
        file->written = 1;
        file->dirty = 0;
    }
    return file->done_at;
}

static int disk_getattr(const char* path, struct stat* status, struct fuse_file_info* info) {
    (void)info;
    char real[FULL_PATH];
    backing_path(real, path);
    return lstat(real, status) == 0 ? 0 : -errno;
}

static int disk_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* info, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)info;
    (void)flags;
    char real[FULL_PATH];
    backing_path(real, path);
    DIR* folder = opendir(real);
    if (!folder) return -errno;
    struct dirent* entry;
    while ((entry = readdir(folder)) != NULL) fill(buffer, entry->d_name, NULL, 0, 0);
    closedir(folder);
    return 0;
}

static int disk_open(const char* path, struct fuse_file_info* info) {
    char real[FULL_PATH];
    backing_path(real, path);
    int descriptor = open(real, info->flags & ~O_NOFOLLOW);
    if (descriptor < 0) return -errno;
    info->fh = (uint64_t)descriptor;
    info->keep_cache = 1;
    return 0;
}

static int disk_create(const char* path, mode_t mode, struct fuse_file_info* info) {
    char real[FULL_PATH];
    backing_path(real, path);
    int descriptor = open(real, info->flags, mode);
    if (descriptor < 0) return -errno;
    info->fh = (uint64_t)descriptor;
    pthread_mutex_lock(&disk.lock);
    struct DiskFile* file = find_file(path);
    if (!file) file = add_file(relative(path), disk.platter_end);
    pthread_mutex_unlock(&disk.lock);
    return 0;
}

// The bytes of a request for pages of a file of the folder that the disk has
// served before: what the kernel's cache asked for again, having let it go.
// Called with the lock held.
static uint64_t served_before(struct DiskFile* file, uint64_t offset, uint64_t length) {
    if (!file || file->written || file->size == 0 || offset >= file->size) return 0;
    uint64_t pages = (file->size + PAGE - 1) / PAGE;
    if (!file->served) file->served = calloc(pages / 8 + 1, 1);
    if (!file->served) return 0;
    uint64_t again = 0;
    uint64_t end = offset + length < file->size ? offset + length : file->size;
    for (uint64_t page = offset / PAGE; page * PAGE < end; page++) {
        unsigned char bit = (unsigned char)(1u << (page % 8));
        if (file->served[page / 8] & bit) again += PAGE;
        file->served[page / 8] |= bit;
    }
    return again < length ? again : length;
}

static int disk_read(const char* path, char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* info) {
    pthread_mutex_lock(&disk.lock);
    struct DiskFile* file = find_file(path);
    int bad = file && disk.bad_path[0] && strcmp(file->path, disk.bad_path) == 0 &&
              (uint64_t)offset < disk.bad_end && (uint64_t)offset + size > disk.bad_first;
    uint64_t base = file ? (file->written ? file->next : file->base) : disk.platter_end;
    uint64_t again = served_before(file, (uint64_t)offset, size);
    if (again > 0) {
        disk.rereads++;
        disk.reread_bytes += again;
    }
    int64_t ready = charge(base + (uint64_t)offset, size, 'R', relative(path), (uint64_t)offset, again > 0);
    disk.reads++;
    disk.read_bytes += size;
    if (bad) disk.failed_reads++;
    pthread_mutex_unlock(&disk.lock);
    sleep_until(ready);
    if (bad) return -EIO;
    ssize_t got = pread((int)info->fh, buffer, size, offset);
    return got < 0 ? -errno : (int)got;
}

static int disk_write(const char* path, const char* buffer, size_t size, off_t offset,
                      struct fuse_file_info* info) {
    ssize_t put = pwrite((int)info->fh, buffer, size, offset);
    if (put < 0) return -errno;
    pthread_mutex_lock(&disk.lock);
    struct DiskFile* file = find_file(path);
    if (!file) file = add_file(relative(path), disk.platter_end);
    if (file) {
        file->dirty += (uint64_t)put;
        if (file->dirty >= WRITE_RUN) write_run(file);
    }
    disk.writes++;
    disk.written_bytes += (uint64_t)put;
    pthread_mutex_unlock(&disk.lock);
    return (int)put;
}

static int disk_fsync(const char* path, int data_only, struct fuse_file_info* info) {
    (void)data_only;
    pthread_mutex_lock(&disk.lock);
    struct DiskFile* file = find_file(path);
    int64_t done = file ? write_run(file) : 0;
    pthread_mutex_unlock(&disk.lock);
    sleep_until(done);
    return fsync((int)info->fh) == 0 ? 0 : -errno;
}

static int disk_release(const char* path, struct fuse_file_info* info) {
    // A closed file goes on to the disk behind the program's back.
    pthread_mutex_lock(&disk.lock);
    struct DiskFile* file = find_file(path);
    if (file) write_run(file);
    pthread_mutex_unlock(&disk.lock);
    close((int)info->fh);
    return 0;
}

static int disk_mkdir(const char* path, mode_t mode) {
    char real[FULL_PATH];
    backing_path(real, path);
    return mkdir(real, mode) == 0 ? 0 : -errno;
}

static int disk_unlink(const char* path) {
    char real[FULL_PATH];
    backing_path(real, path);
    return unlink(real) == 0 ? 0 : -errno;
}

static int disk_rmdir(const char* path) {
    char real[FULL_PATH];
    backing_path(real, path);
    return rmdir(real) == 0 ? 0 : -errno;
}

static int disk_rename(const char* from, const char* to, unsigned int flags) {
    char real_from[FULL_PATH], real_to[FULL_PATH];
    backing_path(real_from, from);
    backing_path(real_to, to);
    if (renameat2(AT_FDCWD, real_from, AT_FDCWD, real_to, flags) != 0) return -errno;
    pthread_mutex_lock(&disk.lock);
    struct DiskFile* file = find_file(from);
    if (file) snprintf(file->path, sizeof(file->path), "%s", relative(to));
    pthread_mutex_unlock(&disk.lock);
    return 0;
}

static int disk_truncate(const char* path, off_t size, struct fuse_file_info* info) {
    char real[FULL_PATH];
    backing_path(real, path);
    int done = info ? ftruncate((int)info->fh, size) : truncate(real, size);
    return done == 0 ? 0 : -errno;
}

static int disk_chmod(const char* path, mode_t mode, struct fuse_file_info* info) {
    (void)info;
    char real[FULL_PATH];
    backing_path(real, path);
    return chmod(real, mode) == 0 ? 0 : -errno;
}

static int disk_utimens(const char* path, const struct timespec times[2], struct fuse_file_info* info) {
    (void)info;
    char real[FULL_PATH];
    backing_path(real, path);
    return utimensat(AT_FDCWD, real, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int disk_statfs(const char* path, struct statvfs* status) {
    (void)path;
    return statvfs(disk.folder, status) == 0 ? 0 : -errno;
}

static void* disk_init(struct fuse_conn_info* connection, struct fuse_config* config) {
    (void)connection;
    // The kernel keeps what it read across opens, and asks again only for
    // what it does not have.
    config->kernel_cache = 1;
    config->entry_timeout = 3600;
    config->attr_timeout = 3600;
    config->negative_timeout = 0;
    return NULL;
}

static void disk_destroy(void* data) {
    (void)data;
    for (int i = 0; i < disk.file_count; i++) free(disk.files[i].served);
    if (disk.log) fclose(disk.log);
    if (!disk.stats_path[0]) return;
    char part[FULL_PATH + 8];
    snprintf(part, sizeof(part), "%s.part", disk.stats_path);
    FILE* stats = fopen(part, "w");
    if (!stats) return;
    fprintf(stats, "seeks %" PRIu64 "\nreads %" PRIu64 "\nread_bytes %" PRIu64 "\n", disk.seeks,
            disk.reads, disk.read_bytes);
    fprintf(stats, "writes %" PRIu64 "\nwritten_bytes %" PRIu64 "\nfailed_reads %" PRIu64 "\n",
            disk.writes, disk.written_bytes, disk.failed_reads);
    fprintf(stats, "rereads %" PRIu64 "\nreread_bytes %" PRIu64 "\n", disk.rereads, disk.reread_bytes);
    fprintf(stats, "busy_s %.3f\n", disk.busy_ns / 1e9);
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    double idle_s = disk.free_at > 0 ? (now_ns() - disk.free_at) / 1e9 : 0;
    fprintf(stats, "through_at %.3f\n", wall.tv_sec + wall.tv_nsec / 1e9 - idle_s);
    fclose(stats);
    rename(part, disk.stats_path);
}

static const struct fuse_operations read_only = {
    .getattr = disk_getattr,
    .readdir = disk_readdir,
    .open = disk_open,
    .read = disk_read,
    .release = disk_release,
    .statfs = disk_statfs,
    .init = disk_init,
    .destroy = disk_destroy,
};

static const struct fuse_operations writable = {
    .getattr = disk_getattr,
    .readdir = disk_readdir,
    .open = disk_open,
    .create = disk_create,
    .read = disk_read,
    .write = disk_write,
    .fsync = disk_fsync,
    .release = disk_release,
    .mkdir = disk_mkdir,
    .unlink = disk_unlink,
    .rmdir = disk_rmdir,
    .rename = disk_rename,
    .truncate = disk_truncate,
    .chmod = disk_chmod,
    .utimens = disk_utimens,
    .statfs = disk_statfs,
    .init = disk_init,
    .destroy = disk_destroy,
};

static int usage(void) {
    fprintf(stderr,
            "usage: slow_disk [--seek-ms MS] [--rate-mbs MB] [--writable] [--bad PATH:FIRST:END]\n"
            "                 [--stats FILE] [--log FILE] FOLDER MOUNTPOINT\n");
    return 2;
}

int main(int argc, char** argv) {
    double seek_ms = 12, rate_mbs = 150;
    const char* folder = NULL;
    const char* mountpoint = NULL;
    for (int i = 1; i < argc; i++) {
        const char* option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(option, "--seek-ms") == 0 && value) {
            seek_ms = atof(value);
            i++;
        } else if (strcmp(option, "--rate-mbs") == 0 && value) {
            rate_mbs = atof(value);
            i++;
        } else if (strcmp(option, "--writable") == 0) {
            disk.writable = 1;
        } else if (strcmp(option, "--bad") == 0 && value) {
            const char* colon = strrchr(value, ':');
            const char* first = colon ? memrchr(value, ':', (size_t)(colon - value)) : NULL;
            if (!first) return usage();
            snprintf(disk.bad_path, sizeof(disk.bad_path), "%.*s", (int)(first - value), value);
            disk.bad_first = strtoull(first + 1, NULL, 0);
            disk.bad_end = strtoull(colon + 1, NULL, 0);
            i++;
        } else if (strcmp(option, "--stats") == 0 && value) {
            if (!realpath(value, disk.stats_path)) {
                // Not there yet: its folder is.
                char copy[PATH_MAX];
                snprintf(copy, sizeof(copy), "%s", value);
                char* slash = strrchr(copy, '/');
                char where[PATH_MAX];
                if (slash) *slash = '\0';
                if (!realpath(slash ? copy : ".", where)) return usage();
                snprintf(disk.stats_path, sizeof(disk.stats_path), "%s/%s", where,
                         slash ? slash + 1 : value);
            }
            i++;
        } else if (strcmp(option, "--log") == 0 && value) {
            disk.log = fopen(value, "w");
            if (!disk.log) {
                perror(value);
                return 1;
            }
            setvbuf(disk.log, NULL, _IOLBF, 0);
            i++;
        } else if (!folder && option[0] != '-') {
            folder = option;
        } else if (!mountpoint && option[0] != '-') {
            mountpoint = option;
        } else {
            return usage();
        }
    }
    if (!folder || !mountpoint || rate_mbs <= 0 || seek_ms < 0) return usage();
    if (!realpath(folder, disk.folder)) {
        perror(folder);
        return 1;
    }
    disk.seek_ns = seek_ms * 1e6;
    disk.byte_ns = 1e9 / (rate_mbs * 1e6);
    pthread_mutex_init(&disk.lock, NULL);
    lay_out("");
    // The head stands nowhere at first: the first read costs a seek.
    disk.head = UINT64_MAX;
    disk.mounted_at = now_ns();

    // Several threads, as a disk has a queue: a write returns at once, and
    // a request goes to the head while the one before is still on its way
    // back, rather than waiting behind the sleep of every read.
    char* fuse_argv[] = {argv[0], (char*)mountpoint, "-o",
                         disk.writable ? "default_permissions,fsname=slow_disk"
                                       : "ro,default_permissions,fsname=slow_disk",
                         NULL};
    return fuse_main(4, fuse_argv, disk.writable ? &writable : &read_only, NULL);
}
