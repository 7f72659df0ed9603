#include <cinttypes>
#include <cstdio>

#include "paks/paks.h"

enum { COPY_BLOCK = 1048576 };

// One block buffer for the whole run: nothing of a pak is held beyond it.
static unsigned char copy_buffer[COPY_BLOCK];

void prepare_output(const char* out_dir, char* baseq3_dir, char* music_dir) {
    bool fits = join_path(baseq3_dir, out_dir, "baseq3");
    fits = join_path(music_dir, baseq3_dir, "music") && fits;
    // Folders of paths that had to be cut would be others than the user's.
    if (!fits) fail("Cannot create %s", music_dir);
    // Each may exist already; what counts is that the last one is there.
    make_folder(out_dir);
    make_folder(baseq3_dir);
    make_folder(music_dir);
    if (!is_directory(music_dir)) fail("Cannot create %s", music_dir);
}

// The copy goes to "<pak>.part" and takes the pak's name only once it is
// complete and on the disk: a pak of the right size is kept by every later
// run, so a cut-short copy must never stand under that name, not even after a
// power loss that drops what the system had not yet written. Every block goes
// through `hash` on its way; returns the number of bytes copied.
static int64_t copy_pak(const char* source_path, const char* destination_path, Sha256* hash) {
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
        sha256_update(hash, copy_buffer, got);
        copied += static_cast<int64_t>(got);
        if (fwrite(copy_buffer, 1, got, destination) != got) {
            written = false;
            break;
        }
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
    if (!replace_file(part_path, destination_path)) {
        remove_file(part_path);
        fail("Cannot write %s", destination_path);
    }
    return copied;
}

void copy_paks(const PakPaths pak_paths, const char* baseq3_dir, RunTotals* totals) {
    print("\nCopying the paks to %s\n", baseq3_dir);
    for (int n = 0; n < PAK_COUNT; n++) {
        int64_t source_size = file_size(pak_paths[n]);
        char name[32];
        snprintf(name, sizeof(name), "pak%d.pk3", n);
        char destination[PATH_SIZE];
        bool fits = join_path(destination, baseq3_dir, name);
        if (fits && file_size(destination) == source_size) {
            print("  kept     %s\n", name);
        } else {
            print("  copying  %s (%" PRId64 " bytes)\n", name, source_size);
            flush_output();
            // Only a pak of its release file's size can be told apart by its
            // hash; for the others the hash would be work for nothing.
            Sha256 hash = {};
            if (source_size == release_files[n].size) sha256_begin(&hash);
            int64_t copied = copy_pak(pak_paths[n], destination, &hash);
            unsigned char digest[SHA256_SIZE];
            // No digest, no verdict: a hash that could not be made says nothing about the pak.
            if (sha256_end(&hash, digest) && differs_from_release(n, copied, digest)) {
                print("Warning: pak%d.pk3 has the size of the 1.32 release's file but other content: "
                      "it is damaged or modified.\n",
                      n);
            }
        }
        totals->pak_bytes += static_cast<double>(source_size);
    }
}
