#include <cinttypes>
#include <cstdio>

#include "paks/paks.h"

enum { COPY_BLOCK = 1048576 };

// One block buffer for the whole run: nothing of a pak is held beyond it.
static unsigned char copy_buffer[COPY_BLOCK];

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
    on_finish(unlock_folder);
    make_folder(baseq3_dir);
    make_folder(music_dir);
    if (!is_directory(music_dir)) fail("Cannot create %s", music_dir);
}

// The copy goes to "<pak>.part" and takes the pak's name only once it is
// complete and on the disk: a pak of the right size is kept by every later
// run, so a cut-short copy must never stand under that name, not even after a
// power loss that drops what the system had not yet written.
static void copy_pak(const char* source_path, int64_t source_size, const char* destination_path) {
    char part_path[PATH_SIZE];
    if (snprintf(part_path, sizeof(part_path), "%s.part", destination_path) >= PATH_SIZE) {
        fail("Cannot write %s", destination_path);
    }
    FILE* source = fopen(source_path, "rb");
    if (!source) fail("Cannot read %s", source_path);
    FILE* destination = fopen(part_path, "wb");
    if (!destination) fail("Cannot write %s", destination_path);
    // The blocks go straight between the files and the one copy buffer, one
    // system call each, with no second copy through a stdio buffer.
    setvbuf(source, nullptr, _IONBF, 0);
    setvbuf(destination, nullptr, _IONBF, 0);
    bool written = true;
    int64_t copied = 0;
    for (;;) {
        size_t got = fread(copy_buffer, 1, COPY_BLOCK, source);
        if (got == 0) break;
        if (fwrite(copy_buffer, 1, got, destination) != got) {
            written = false;
            break;
        }
        copied += static_cast<int64_t>(got);
        show_progress(copied, source_size);
    }
    // A read error ends the loop like the end of the file; it must not pass
    // for a finished copy.
    bool read_failed = written && ferror(source);
    fclose(source);
    if (written && !read_failed) written = flush_to_disk(destination);
    if (fclose(destination) != 0) written = false;
    if (!written || read_failed) {
        // What is left of the copy is of no use, and it may be what fills the disk.
        remove_file(part_path);
        if (read_failed) fail("Cannot read %s", source_path);
        fail("Cannot write %s (disk full?)", destination_path);
    }
    char reason[REASON_SIZE];
    if (!replace_file(part_path, destination_path, reason)) {
        remove_file(part_path);
        char named[PATH_SIZE + REASON_SIZE + 4];
        snprintf(named, sizeof(named), "%s (%s)", destination_path, reason);
        fail("Cannot write %s", named);
    }
}

void copy_paks(const PakPaths pak_paths, const char* baseq3_dir, RunTotals* totals) {
    print("\nCopying the paks to %s\n", baseq3_dir);
    for (int n = 0; n < PAK_COUNT; n++) {
        // A pak that the check found may be gone by now, with the drive it
        // was on: it must not pass for one whose copy is already there.
        int64_t source_size = file_size(pak_paths[n]);
        if (source_size < 0) fail("Cannot read %s", pak_paths[n]);
        char name[32];
        snprintf(name, sizeof(name), "pak%d.pk3", n);
        char destination[PATH_SIZE];
        int64_t destination_size = join_path(destination, baseq3_dir, name) ? file_size(destination) : -1;
        if (destination_size >= 0 && destination_size == source_size) {
            print("  kept     %s\n", name);
        } else {
            begin_progress("  copying  %s (%" PRId64 " bytes)\n", name, source_size);
            copy_pak(pak_paths[n], source_size, destination);
            end_progress();
        }
        totals->pak_bytes += static_cast<double>(source_size);
    }
}
