// The output folders, and the lock that keeps two runs out of one of them.
#include "app/console.h"
#include "app/files.h"
#include "app/run.h"

void prepare_output(const char* out_dir, char* baseq3_dir, char* music_dir) {
    bool fits = join_path(baseq3_dir, out_dir, "baseq3");
    fits = join_path(music_dir, baseq3_dir, "music") && fits;
    // The lock file is named no longer than "baseq3/music", so it fits
    // wherever the music folder does.
    char lock_path[PATH_SIZE];
    fits = join_path(lock_path, out_dir, "baseq3.lock") && fits;
    // Folders of paths that had to be cut would be others than the user's.
    if (!fits) fail("Cannot create %s", music_dir);
    // Each may exist already; what counts is that the last one is there.
    make_folder(out_dir);
    if (!is_directory(out_dir)) fail("Cannot create %s", music_dir);
    // Two runs into one folder would write the same ".part" files. The lock
    // lies beside baseq3, which goes to the Amiga whole.
    FolderLock lock = lock_folder(lock_path);
    if (lock == FOLDER_BUSY) {
        fail("Another run of this program is writing to %s. Let it finish, then run this again.", out_dir);
    }
    if (lock == FOLDER_LOCK_FAILED) fail("Cannot write %s", lock_path);
    if (lock == FOLDER_LOCKED) on_finish(unlock_folder);
    make_folder(baseq3_dir);
    make_folder(music_dir);
    if (!is_directory(music_dir)) fail("Cannot create %s", music_dir);
    // Two runs cannot both write into an output that neither may write to: a
    // rerun on a finished, write-protected card keeps everything without a
    // lock, and one that has something to write fails where it writes. An
    // output folder of someone else's around a baseq3 of the user's is no
    // such output.
    if (lock == FOLDER_READ_ONLY && (folder_is_writable(baseq3_dir) || folder_is_writable(music_dir))) {
        fail("Cannot write %s", lock_path);
    }
}
