// The output folder's lock on POSIX systems: an flock on a lock file, which
// the system lets go of when the process ends, even when it is killed. The
// file of a killed run stays behind, unlocked, and the next run takes it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/files.h"

static int lock_descriptor = -1;
static char locked_path[PATH_SIZE];

FolderLock lock_folder(const char* path) {
    for (;;) {
        // Read access is all flock needs, and it opens the leftover of a
        // killed run whoever made it. Never through a link: one that dangles
        // would make its target, anywhere. O_NONBLOCK: a FIFO there would
        // hold the open for ever.
        int descriptor = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (descriptor < 0 && errno == ELOOP) {
            // No run makes a link there: it goes, and the lock file takes its place.
            if (unlink(path) == 0) continue;
        }
        if (descriptor < 0) {
            // A write-protected card, a read-only mount or a folder of
            // someone else's.
            return errno == EROFS || errno == EACCES || errno == EPERM ? FOLDER_READ_ONLY
                                                                       : FOLDER_LOCK_FAILED;
        }
        struct stat held;
        if (fstat(descriptor, &held) != 0 || !S_ISREG(held.st_mode)) {
            // A folder or a device of that name is no lock of ours.
            close(descriptor);
            return FOLDER_LOCK_FAILED;
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            if (error == EWOULDBLOCK) {
                close(descriptor);
                return FOLDER_BUSY;
            }
            // A file system without locks (an NFS mount without its lock
            // service) cannot keep two runs apart: the run goes on as it did
            // before there was a lock.
        }
        // A run that ends removes the file while it still holds the lock; one
        // that opened the file just before then has locked a file that no
        // longer has a name, and tries again with the new one.
        struct stat named;
        if (lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock_descriptor = descriptor;
            copy_path(locked_path, path);
            return FOLDER_LOCKED;
        }
        close(descriptor);
    }
}

void unlock_folder() {
    if (lock_descriptor < 0) return;
    // Removed while still locked, so that no other run locks it in between.
    unlink(locked_path);
    close(lock_descriptor);
    lock_descriptor = -1;
}

bool folder_is_writable(const char* path) {
    return access(path, W_OK) == 0;
}
