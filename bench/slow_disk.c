// A hard disk for the benchmarks and the tests, as a FUSE file system: it
// shows a folder read-only and makes every read wait as long as one disk
// would make it wait.
//
// The files of the folder lie one after another on a virtual platter, in
// the order of their paths. One head serves the requests in the order they
// reach its queue, and every byte costs transfer time. The kernel's cache
// stays on, so that a byte read twice costs once, as it does on a real
// disk; a new mount starts cold.
//
// The default model forgives, as a disk with a deep queue that reorders
// does: a request that does not start where the head stands costs a seek,
// but one that starts at most 1 MiB ahead costs the time that the gap takes
// to pass under the head instead, and one at most 1 MiB behind while the one
// before is still queued costs nothing more. With --writable the output can
// go onto the same disk: new files are made in the folder, and what is
// written to them is charged to the same head. Like a system's write-back, a
// file's written bytes go to the disk in runs of up to 8 MiB, each run at the
// end of the platter (or after the file's own last run when that is still
// the end); a write returns at once, a flush of the file waits until the
// disk has its bytes.
//
// --strict is a disk whose queue is short or busy, or a USB bridge that does
// not reorder: the head serves one request at a time, first in, first out,
// and every request that does not start exactly where the head stands costs
// a seek. A request arrives when it reaches the disk's queue; FUSE's threads
// may swap two that the kernel sent at the same moment (a few of a whole
// run's reads), and the disk then seeks for both, as a real one that
// received them so would. With --writable the kernel's write-back cache
// stands in front of the disk, as on a real machine, so that what the
// program asks of the system decides when its writes reach the disk:
// sync_file_range, fsync, and the close of a file, at which FUSE writes the
// file's pages back. FUSE holds a mount's unwritten pages to a strict share
// of the system's (max_ratio and strict_limit in /sys/class/bdi/), so that
// the kernel starts on a long file sooner than it would for a real disk: a
// copy of one reads and writes in turns of some 25 MB. Every write request is
// charged when it arrives, at its place on the platter, and returns once the
// head has its bytes: a written file takes room at the platter's end as its
// bytes arrive, in extents (a write that continues the file's last extent,
// while that extent ends at the platter's end, extends it; any other write
// starts a new extent there).
//
// --bad PATH:FIRST:END makes every read that touches bytes FIRST to END-1 of
// the file PATH (relative to the folder) fail with EIO: a stretch of bad
// sectors.
//
// --hang PATH:FIRST:END makes every read that touches those bytes wait
// before it is served, as a disk that retries a sector or a network drive
// that has gone holds a read. --hang-note FILE: the first such read makes
// FILE (whole, through FILE.part), so that a test knows that a read hangs
// now, and every such read waits until FILE.go exists; --hang-seconds S ends
// the wait after S seconds, without a note file or as well; with neither,
// the wait lasts until the disk is unmounted. A read whose wait is over
// answers with the bytes, as a disk that read the sector at last. Once the
// disk is unmounted every hanging read ends with EIO within a moment, and
// the daemon exits: fusermount3 -u, which the kernel allows once no file of
// the disk is open, or -uz at any time. A process that waits for the
// kernel's cache to be filled (a read that the read-ahead sent) leaves at
// once when it is killed, and its read hangs on; one that waits for its own
// request (the single page that the kernel reads after a read-ahead failed)
// is interrupted by FUSE, and its read ends with EINTR; one that reads with
// O_DIRECT waits where no signal reaches it, and FUSE keeps it until its read
// ends (with -uz, at once). In the forgiving model the other requests go on
// past a hanging read; in the strict one the head is busy with it, and what
// arrives after it waits, as on a real disk.
//
// --stats FILE writes what the disk did, as "name value" lines, when the
// file system is unmounted (model: forgiving or strict; through_at: when it
// last served a request, in seconds since 1970, to set against the start of
// a run; rereads: the requests for bytes that the disk had served before,
// which the kernel's cache let go of; hung_reads: the reads that hung);
// --log FILE a first line "# model ..." and then a line for every request:
// when it came (seconds since the mount), R or W, the file, its offset and
// length, "seek" when it cost one, "again" when it read bytes served before
// and "hang" when it hung.
//
// Usage: slow_disk [--strict] [--seek-ms MS] [--rate-mbs MB] [--writable]
//                  [--bad PATH:FIRST:END] [--hang PATH:FIRST:END [--hang-note FILE]
//                  [--hang-seconds S]] [--stats FILE] [--log FILE] FOLDER MOUNTPOINT
// It returns once the disk is mounted; fusermount3 -u MOUNTPOINT ends it.
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <inttypes.h>
#include <limits.h>
#include <poll.h>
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

// How often a hanging read looks whether its wait is over: an unmount ends
// it within this moment.
enum { HANG_POLL_NS = 20 * 1000 * 1000 };

// A stretch of a written file on the platter, in the strict model.
struct Extent {
    uint64_t offset;  // in the file
    uint64_t address;
    uint64_t length;
};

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
    // The strict model's extents, oldest first: where a byte lies is the
    // newest one that holds it.
    struct Extent* extents;
    int extent_count, extent_room;
};

// A stretch of bytes of one file, for --bad and --hang.
struct Stretch {
    char path[PATH_MAX];  // empty: none
    uint64_t first, end;
};

// The fields up to `lock` are set by main before the mount and only read
// after it; the lock guards every field after it.
static struct {
    char folder[PATH_MAX];
    char mountpoint[PATH_MAX];
    int strict;
    double seek_ns;
    double byte_ns;
    int writable;
    struct Stretch bad, hang;
    char hang_note[FULL_PATH];  // empty: none
    char hang_go[FULL_PATH + 4];
    double hang_seconds;  // 0: no limit
    char stats_path[FULL_PATH];
    FILE* log;
    int64_t mounted_at;

    pthread_mutex_t lock;
    struct DiskFile files[MAX_FILES];
    int file_count;
    uint64_t platter_end;
    uint64_t head;
    int64_t free_at;  // when the head has served every request so far
    uint64_t seeks, reads, read_bytes, writes, written_bytes, failed_reads, hung_reads;
    uint64_t rereads, reread_bytes;
    double busy_ns;
    // The strict model's queue: each request takes a ticket as it arrives and
    // goes to the head when `turn` comes to it and no hanging read holds the
    // head. `head_free` signals the requests that wait, when either changes.
    uint64_t tickets, turn;
    int held;
    pthread_cond_t head_free;
    int noted;  // the first hanging read has come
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

static const char* model_name(void) {
    return disk.strict ? "strict" : "forgiving";
}

// Puts a request of `length` bytes at `address`, which came at `came`, in
// the head's queue; returns when the head will have served it. Called with
// the lock held.
static int64_t charge(int64_t came, uint64_t address, uint64_t length, char kind, const char* path,
                      uint64_t offset, int again, int hung) {
    int64_t start = now_ns();
    if (disk.free_at > start) start = disk.free_at;
    double cost = (double)length * disk.byte_ns;
    int behind = address < disk.head;
    int seek;
    if (disk.strict) {
        seek = address != disk.head;
        if (seek) {
            cost += disk.seek_ns;
            disk.seeks++;
        }
    } else {
        // A short way ahead the head need not move: it waits while the gap
        // passes under it, as long as reading the gap would take. A request
        // a short way behind it came in while the one before was still
        // queued (the kernel sends several at once, and the threads below
        // take them in turn): the disk's queue would have served the two in
        // order.
        seek = behind ? disk.head - address > SHORT_GAP || disk.free_at <= now_ns()
                      : address - disk.head > SHORT_GAP;
        if (seek) {
            cost += disk.seek_ns;
            disk.seeks++;
        } else if (!behind) {
            cost += (double)(address - disk.head) * disk.byte_ns;
        }
    }
    if (disk.log) {
        fprintf(disk.log, "%.4f %c %s %" PRIu64 " %" PRIu64 "%s%s%s\n", (came - disk.mounted_at) / 1e9, kind,
                path, offset, length, seek ? " seek" : "", again ? " again" : "", hung ? " hang" : "");
    }
    disk.busy_ns += cost;
    disk.free_at = start + (int64_t)cost;
    if (disk.strict || seek || !behind || address + length > disk.head) disk.head = address + length;
    return disk.free_at;
}

// The strict model: waits until the request that arrives now may go to the
// head; returns when it came. Called with the lock held; end_turn lets the
// next one go.
static int64_t wait_turn(void) {
    int64_t came = now_ns();
    if (!disk.strict) return came;
    uint64_t ticket = disk.tickets++;
    while (disk.turn != ticket || disk.held) pthread_cond_wait(&disk.head_free, &disk.lock);
    return came;
}

// `hold`: the request hangs, and the head stays with it until release_head.
static void end_turn(int hold) {
    if (!disk.strict) return;
    disk.turn++;
    if (hold) disk.held++;
    pthread_cond_broadcast(&disk.head_free);
}

// A hanging read's wait is over: the head was busy with it until now.
static void release_head(void) {
    if (!disk.strict) return;
    pthread_mutex_lock(&disk.lock);
    int64_t now = now_ns();
    if (disk.free_at < now) disk.free_at = now;
    disk.held--;
    pthread_cond_broadcast(&disk.head_free);
    pthread_mutex_unlock(&disk.lock);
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
        file->done_at = charge(now_ns(), address, file->dirty, 'W', file->path, address, 0, 0);
        disk.platter_end = address + file->dirty;
        file->next = disk.platter_end;
        file->written = 1;
        file->dirty = 0;
    }
    return file->done_at;
}

// The strict model: where a write of `length` bytes at `offset` of the file
// goes on the platter. Called with the lock held.
static uint64_t place_write(struct DiskFile* file, uint64_t offset, uint64_t length) {
    uint64_t address = disk.platter_end;
    disk.platter_end += length;
    file->written = 1;
    struct Extent* last = file->extent_count > 0 ? &file->extents[file->extent_count - 1] : NULL;
    if (last && last->address + last->length == address && last->offset + last->length == offset) {
        last->length += length;
        return address;
    }
    if (file->extent_count == file->extent_room) {
        int room = file->extent_room ? 2 * file->extent_room : 16;
        struct Extent* grown = realloc(file->extents, (size_t)room * sizeof(*grown));
        // Without room the bytes still take their place; only a later read
        // of them is charged where the file's older bytes lie.
        if (!grown) return address;
        file->extents = grown;
        file->extent_room = room;
    }
    file->extents[file->extent_count++] = (struct Extent){offset, address, length};
    return address;
}

// The strict model: where byte `offset` of the file lies on the platter, and
// in `run` how many bytes from there lie on one after another (at most
// `length`); UINT64_MAX for bytes that lie nowhere (past the end of what
// was written, or in a hole), which a file system reads without the disk.
// Called with the lock held.
static uint64_t place_of(const struct DiskFile* file, uint64_t offset, uint64_t length, uint64_t* run) {
    uint64_t end = offset + length;
    for (int i = file->extent_count - 1; i >= 0; i--) {
        const struct Extent* extent = &file->extents[i];
        if (offset >= extent->offset && offset < extent->offset + extent->length) {
            // Newer extents cut this one short where they begin.
            uint64_t stop = extent->offset + extent->length;
            for (int j = i + 1; j < file->extent_count; j++) {
                uint64_t begins = file->extents[j].offset;
                if (begins > offset && begins < stop) stop = begins;
            }
            *run = (stop < end ? stop : end) - offset;
            return extent->address + (offset - extent->offset);
        }
    }
    // Bytes that no write put down: the file's own, where it was laid out,
    // up to the first extent after them.
    uint64_t stop = end;
    for (int i = 0; i < file->extent_count; i++) {
        uint64_t begins = file->extents[i].offset;
        if (begins > offset && begins < stop) stop = begins;
    }
    *run = stop - offset;
    if (offset >= file->size) return UINT64_MAX;
    if (*run > file->size - offset) *run = file->size - offset;
    return file->base + offset;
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

// With the kernel's write-back cache the kernel reads pages of a file that
// a program opened only for writing, and appends itself.
static int backing_flags(int flags) {
    if (!(disk.strict && disk.writable)) return flags;
    if ((flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    return flags & ~O_APPEND;
}

static int disk_open(const char* path, struct fuse_file_info* info) {
    char real[FULL_PATH];
    backing_path(real, path);
    int descriptor = open(real, backing_flags(info->flags) & ~O_NOFOLLOW);
    if (descriptor < 0) return -errno;
    info->fh = (uint64_t)descriptor;
    info->keep_cache = 1;
    return 0;
}

static int disk_create(const char* path, mode_t mode, struct fuse_file_info* info) {
    char real[FULL_PATH];
    backing_path(real, path);
    int descriptor = open(real, backing_flags(info->flags), mode);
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

static int touches(const struct Stretch* stretch, const struct DiskFile* file, uint64_t offset,
                   uint64_t size) {
    return file && stretch->path[0] && strcmp(file->path, stretch->path) == 0 && offset < stretch->end &&
           offset + size > stretch->first;
}

// Makes the note file of a hanging read, once: whole or not at all, so that
// a test that sees it may read it.
static void make_note(const char* path, uint64_t offset, uint64_t size) {
    pthread_mutex_lock(&disk.lock);
    int first = !disk.noted;
    disk.noted = 1;
    pthread_mutex_unlock(&disk.lock);
    if (!first || !disk.hang_note[0]) return;
    char part[FULL_PATH + 8];
    snprintf(part, sizeof(part), "%s.part", disk.hang_note);
    FILE* note = fopen(part, "w");
    if (!note) return;
    fprintf(note, "%s %" PRIu64 " %" PRIu64 "\n", path, offset, size);
    fclose(note);
    rename(part, disk.hang_note);
}

// Whether the mount point is still in the system's table: a lazy unmount
// takes it out at once, while a reader that waits keeps the connection.
static int still_mounted(void) {
    FILE* table = fopen("/proc/self/mountinfo", "r");
    if (!table) return 1;
    char* line = NULL;
    size_t room = 0;
    int found = 0;
    while (!found && getline(&line, &room, table) > 0) {
        // The fifth field, with the kernel's octal escapes (\040 a space).
        char* field = line;
        for (int i = 0; i < 4 && field; i++) {
            field = strchr(field, ' ');
            if (field) field++;
        }
        if (!field) continue;
        char point[PATH_MAX];
        size_t length = 0;
        for (const char* c = field; *c && *c != ' ' && length + 1 < sizeof(point); c++) {
            if (c[0] == '\\' && c[1] >= '0' && c[1] <= '3' && c[2] >= '0' && c[2] <= '7' && c[3] >= '0' &&
                c[3] <= '7') {
                point[length++] = (char)((c[1] - '0') * 64 + (c[2] - '0') * 8 + (c[3] - '0'));
                c += 3;
            } else {
                point[length++] = *c;
            }
        }
        point[length] = '\0';
        found = strcmp(point, disk.mountpoint) == 0;
    }
    free(line);
    fclose(table);
    return found;
}

// Whether the disk is being unmounted. The kernel ends the connection at an
// unmount: the session sees it when one of its threads next reads a
// request, and the device says so at once to a poll, which counts when
// every thread is busy.
static int disk_going(void) {
    struct fuse_session* session = fuse_get_session(fuse_get_context()->fuse);
    struct pollfd device = {fuse_session_fd(session), POLLIN, 0};
    return fuse_session_exited(session) || (poll(&device, 1, 0) > 0 && (device.revents & POLLERR)) ||
           !still_mounted();
}

// Holds a read that touches the hanging stretch; returns 0 when it is to be
// served, else the error that it ends with.
static int wait_out_hang(const char* path, uint64_t offset, uint64_t size) {
    make_note(path, offset, size);
    int64_t until = disk.hang_seconds > 0 ? now_ns() + (int64_t)(disk.hang_seconds * 1e9) : INT64_MAX;
    for (;;) {
        if (disk_going()) return -EIO;
        if (fuse_interrupted()) return -EINTR;
        if (disk.hang_note[0] && access(disk.hang_go, F_OK) == 0) return 0;
        int64_t now = now_ns();
        if (now >= until) return 0;
        sleep_until(until - now < HANG_POLL_NS ? until : now + HANG_POLL_NS);
    }
}

static int disk_read(const char* path, char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* info) {
    pthread_mutex_lock(&disk.lock);
    int64_t came = wait_turn();
    struct DiskFile* file = find_file(path);
    int bad = touches(&disk.bad, file, (uint64_t)offset, size);
    int hang = touches(&disk.hang, file, (uint64_t)offset, size);
    uint64_t again = served_before(file, (uint64_t)offset, size);
    if (again > 0) {
        disk.rereads++;
        disk.reread_bytes += again;
    }
    int64_t ready = 0;
    if (disk.strict && file && file->extent_count > 0) {
        // A written file's bytes lie where its writes put them: a jump
        // between two extents costs what a jump between files does.
        for (uint64_t done = 0, run; done < size; done += run) {
            uint64_t address = place_of(file, (uint64_t)offset + done, size - done, &run);
            if (address != UINT64_MAX) {
                ready = charge(came, address, run, 'R', file->path, (uint64_t)offset + done, 0, hang);
            }
        }
    } else {
        uint64_t base = file ? (file->written ? file->next : file->base) : disk.platter_end;
        ready = charge(came, base + (uint64_t)offset, size, 'R', relative(path), (uint64_t)offset, again > 0,
                       hang);
    }
    disk.reads++;
    disk.read_bytes += size;
    if (bad) disk.failed_reads++;
    if (hang) disk.hung_reads++;
    end_turn(hang);
    pthread_mutex_unlock(&disk.lock);
    if (hang) {
        int ended = wait_out_hang(relative(path), (uint64_t)offset, size);
        release_head();
        if (ended != 0) return ended;
    }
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
    int64_t came = wait_turn();
    struct DiskFile* file = find_file(path);
    if (!file) file = add_file(relative(path), disk.platter_end);
    int64_t ready = 0;
    if (disk.strict) {
        // The kernel's write-back has gathered the bytes already; the head
        // takes them as they come.
        uint64_t address = file ? place_write(file, (uint64_t)offset, (uint64_t)put) : disk.platter_end;
        ready = charge(came, address, (uint64_t)put, 'W', relative(path), (uint64_t)offset, 0, 0);
        if (file) file->done_at = ready;
    } else if (file) {
        file->dirty += (uint64_t)put;
        if (file->dirty >= WRITE_RUN) write_run(file);
    }
    disk.writes++;
    disk.written_bytes += (uint64_t)put;
    end_turn(0);
    pthread_mutex_unlock(&disk.lock);
    sleep_until(ready);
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
    // The kernel keeps what it read across opens, and asks again only for
    // what it does not have.
    config->kernel_cache = 1;
    config->entry_timeout = 3600;
    config->attr_timeout = 3600;
    config->negative_timeout = 0;
    // The strict disk's writes come from the kernel's write-back, as a real
    // disk's do.
    if (disk.strict && disk.writable && (connection->capable & FUSE_CAP_WRITEBACK_CACHE)) {
        connection->want |= FUSE_CAP_WRITEBACK_CACHE;
    }
    return NULL;
}

static void disk_destroy(void* data) {
    (void)data;
    for (int i = 0; i < disk.file_count; i++) {
        free(disk.files[i].served);
        free(disk.files[i].extents);
    }
    if (disk.log) fclose(disk.log);
    if (!disk.stats_path[0]) return;
    char part[FULL_PATH + 8];
    snprintf(part, sizeof(part), "%s.part", disk.stats_path);
    FILE* stats = fopen(part, "w");
    if (!stats) return;
    fprintf(stats, "model %s\n", model_name());
    fprintf(stats, "seeks %" PRIu64 "\nreads %" PRIu64 "\nread_bytes %" PRIu64 "\n", disk.seeks,
            disk.reads, disk.read_bytes);
    fprintf(stats, "writes %" PRIu64 "\nwritten_bytes %" PRIu64 "\nfailed_reads %" PRIu64 "\n",
            disk.writes, disk.written_bytes, disk.failed_reads);
    fprintf(stats, "hung_reads %" PRIu64 "\n", disk.hung_reads);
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
            "usage: slow_disk [--strict] [--seek-ms MS] [--rate-mbs MB] [--writable]\n"
            "                 [--bad PATH:FIRST:END] [--hang PATH:FIRST:END [--hang-note FILE]\n"
            "                 [--hang-seconds S]] [--stats FILE] [--log FILE] FOLDER MOUNTPOINT\n");
    return 2;
}

// PATH:FIRST:END, where PATH may hold colons itself.
static int parse_stretch(const char* value, struct Stretch* stretch) {
    const char* colon = strrchr(value, ':');
    const char* first = colon ? memrchr(value, ':', (size_t)(colon - value)) : NULL;
    if (!first) return 0;
    snprintf(stretch->path, sizeof(stretch->path), "%.*s", (int)(first - value), value);
    stretch->first = strtoull(first + 1, NULL, 0);
    stretch->end = strtoull(colon + 1, NULL, 0);
    return 1;
}

// The absolute path of a file that need not exist yet, as the daemon works
// from the root folder once it is mounted.
static int absolute_path(const char* value, char* out, size_t room) {
    if (realpath(value, out)) return 1;
    // Not there yet: its folder is.
    char copy[PATH_MAX];
    snprintf(copy, sizeof(copy), "%s", value);
    char* slash = strrchr(copy, '/');
    char where[PATH_MAX];
    if (slash) *slash = '\0';
    if (!realpath(slash ? copy : ".", where)) return 0;
    snprintf(out, room, "%s/%s", where, slash ? slash + 1 : value);
    return 1;
}

int main(int argc, char** argv) {
    double seek_ms = 12, rate_mbs = 150;
    const char* folder = NULL;
    const char* mountpoint = NULL;
    for (int i = 1; i < argc; i++) {
        const char* option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(option, "--strict") == 0) {
            disk.strict = 1;
        } else if (strcmp(option, "--seek-ms") == 0 && value) {
            seek_ms = atof(value);
            i++;
        } else if (strcmp(option, "--rate-mbs") == 0 && value) {
            rate_mbs = atof(value);
            i++;
        } else if (strcmp(option, "--writable") == 0) {
            disk.writable = 1;
        } else if (strcmp(option, "--bad") == 0 && value) {
            if (!parse_stretch(value, &disk.bad)) return usage();
            i++;
        } else if (strcmp(option, "--hang") == 0 && value) {
            if (!parse_stretch(value, &disk.hang)) return usage();
            i++;
        } else if (strcmp(option, "--hang-note") == 0 && value) {
            if (!absolute_path(value, disk.hang_note, sizeof(disk.hang_note))) return usage();
            snprintf(disk.hang_go, sizeof(disk.hang_go), "%s.go", disk.hang_note);
            i++;
        } else if (strcmp(option, "--hang-seconds") == 0 && value) {
            disk.hang_seconds = atof(value);
            if (disk.hang_seconds <= 0) return usage();
            i++;
        } else if (strcmp(option, "--stats") == 0 && value) {
            if (!absolute_path(value, disk.stats_path, sizeof(disk.stats_path))) return usage();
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
    if ((disk.hang_note[0] || disk.hang_seconds > 0) && !disk.hang.path[0]) return usage();
    if (!realpath(folder, disk.folder)) {
        perror(folder);
        return 1;
    }
    if (!realpath(mountpoint, disk.mountpoint)) {
        perror(mountpoint);
        return 1;
    }
    disk.seek_ns = seek_ms * 1e6;
    disk.byte_ns = 1e9 / (rate_mbs * 1e6);
    pthread_mutex_init(&disk.lock, NULL);
    pthread_cond_init(&disk.head_free, NULL);
    lay_out("");
    // The head stands nowhere at first: the first read costs a seek.
    disk.head = UINT64_MAX;
    disk.mounted_at = now_ns();
    if (disk.log) {
        fprintf(disk.log, "# model %s, %g ms a seek, %g MB/s%s\n", model_name(), seek_ms, rate_mbs,
                disk.writable ? ", writable" : "");
    }

    // Several threads, as a disk has a queue: a request goes to the head
    // while the one before is still on its way back, rather than waiting
    // behind the sleep of every read, and in the forgiving model a write
    // returns at once.
    char* fuse_argv[] = {argv[0], (char*)mountpoint, "-o",
                         disk.writable ? "default_permissions,fsname=slow_disk"
                                       : "ro,default_permissions,fsname=slow_disk",
                         NULL};
    return fuse_main(4, fuse_argv, disk.writable ? &writable : &read_only, NULL);
}
