#include <pthread.h>

#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "paks/pak_pass.h"
#include "paks/paks.h"

enum { COPY_BLOCK = 1048576 };

// Two block buffers for the whole run: nothing of a pak is held beyond them.
static unsigned char copy_buffers[2][COPY_BLOCK];

// SHA-256 takes longer over a block than writing the block into the system's
// cache does. On a thread of its own, the hash reads each block while the copy
// writes it and reads the next one into the other buffer, and the disk
// writes what came before: the hash adds little to the copy, and the reads
// follow each other closely enough that a hard disk does not wait between
// them. A block is handed to the hash once the hash is through the one
// before.
struct BlockHashing {
    Sha256* hash;    // the hash of the pak being copied
    bool threaded;   // false: the blocks are hashed on the copying thread
    const unsigned char* block;  // the block that the hash is to take in
    size_t pending;  // bytes of `block` that the hash is still to take in
    bool closing;
    std::mutex lock;
    std::condition_variable changed;
    pthread_t thread;
};

static BlockHashing hashing;

static void* hash_blocks(void*) {
    std::unique_lock<std::mutex> guard(hashing.lock);
    for (;;) {
        hashing.changed.wait(guard, [] { return hashing.pending > 0 || hashing.closing; });
        if (hashing.pending == 0) return nullptr;
        size_t length = hashing.pending;
        const unsigned char* block = hashing.block;
        guard.unlock();
        sha256_update(hashing.hash, block, length);
        guard.lock();
        hashing.pending = 0;
        hashing.changed.notify_all();
    }
}

// Before anything that may end the run: the thread must not be left running
// while the process ends. It takes in the last block first.
static void stop_hashing() {
    if (!hashing.threaded) return;
    {
        std::lock_guard<std::mutex> guard(hashing.lock);
        hashing.closing = true;
        hashing.changed.notify_all();
    }
    pthread_join(hashing.thread, nullptr);
    hashing.threaded = false;
}

static void start_hashing(Sha256* hash) {
    hashing.hash = hash;
    hashing.pending = 0;
    hashing.closing = false;
    // With no hash under way there is nothing to overlap; on one processor
    // the thread would only take turns with the copy.
    // A thread that cannot be started (a process limit, low memory) leaves
    // the hash to the copying thread; std::thread would end the process.
    hashing.threaded = hash->state && usable_processors() > 1 &&
                       pthread_create(&hashing.thread, nullptr, hash_blocks, nullptr) == 0;
}

// Writes the first `length` bytes of `block`, hashing them on the way. The
// other buffer is free for the next read once it returns.
static bool write_block(FILE* destination, const unsigned char* block, size_t length) {
    if (hashing.threaded) {
        std::unique_lock<std::mutex> guard(hashing.lock);
        hashing.changed.wait(guard, [] { return hashing.pending == 0; });
        hashing.block = block;
        hashing.pending = length;
        hashing.changed.notify_all();
    } else {
        sha256_update(hashing.hash, block, length);
    }
    bool written = fwrite(block, 1, length, destination) == length;
    start_flush_to_disk(destination);
    return written;
}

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

// The copy goes to "<pak>.part" and takes the pak's name only once it is
// complete and on the disk: a pak of the right size is kept by every later
// run, so a cut-short copy must never stand under that name, not even after a
// power loss that drops what the system had not yet written. Every block goes
// through `hash` on its way; returns the number of bytes copied. The copy
// is the pass over pak n: the music tracks take what it has read.
static int64_t copy_pak(int n, const char* source_path, int64_t source_size, const char* destination_path,
                        Sha256* hash) {
    char part_path[PATH_SIZE];
    if (snprintf(part_path, sizeof(part_path), "%s.part", destination_path) >= PATH_SIZE) {
        fail("Cannot write %s", destination_path);
    }
    FILE* source = open_to_read_in_order(source_path);
    if (!source) fail("Cannot read %s", source_path);
    // Made anew, never through a link that stands in its place: what the
    // copy writes lands in the output and nowhere else.
    char reason[REASON_SIZE];
    FILE* destination = create_new_file(part_path, reason);
    if (!destination) {
        fclose(source);
        if (!is_directory(part_path)) fail("Cannot write %s", destination_path);
        fail_because("Cannot write %s", part_path, reason);
    }
    // The blocks go straight between the files and the copy buffers, one
    // system call each, with no second copy through a stdio buffer.
    setvbuf(source, nullptr, _IONBF, 0);
    setvbuf(destination, nullptr, _IONBF, 0);
    bool written = true;
    bool stopped = false;
    int64_t copied = 0;
    unsigned blocks = 0;
    start_hashing(hash);
    for (;;) {
        if (stop_requested()) {
            stopped = true;
            break;
        }
        unsigned char* block = copy_buffers[blocks++ % 2];
        size_t got = fread(block, 1, COPY_BLOCK, source);
        if (got == 0) break;
        if (!write_block(destination, block, got)) {
            written = false;
            break;
        }
        copied += static_cast<int64_t>(got);
        pass_reached(n, static_cast<uint64_t>(copied));
        show_progress(copied, source_size);
    }
    stop_hashing();
    if (stopped) {
        fclose(source);
        fclose(destination);
        remove_file(part_path);
        stop_run();
    }
    // A read error ends the loop like the end of the file, and so does a
    // source that shrank while it was copied (Steam verifying the game, a
    // drive that drops out and answers short): neither may pass for a
    // finished copy, nor may a source that grew, since its size is what
    // later runs keep a copy by.
    bool read_failed = written && (ferror(source) || copied != source_size);
    fclose(source);
    if (written && !read_failed) written = flush_to_disk(destination);
    if (fclose(destination) != 0) written = false;
    if (!written || read_failed) {
        // What is left of the copy is of no use, and it may be what fills the disk.
        remove_file(part_path);
        if (read_failed) fail("Cannot read %s", source_path);
        fail("Cannot write %s (disk full?)", destination_path);
    }
    if (!replace_file(part_path, destination_path, reason)) {
        remove_file(part_path);
        fail_because("Cannot write %s", destination_path, reason);
    }
    return copied;
}

void copy_paks(const PakPaths pak_paths, const char* baseq3_dir, RunTotals* totals) {
    print("\nCopying the paks to %s\n", baseq3_dir);
    read_music_stretches(pak_paths);
    for (int n = 0; n < PAK_COUNT; n++) {
        if (stop_requested()) stop_run();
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
            pass_over(n);
        } else {
            begin_progress("  copying  %s (%" PRId64 " bytes)\n", name, source_size);
            // Only a pak of its release file's size can be told apart by its
            // hash; for the others the hash would be work for nothing.
            Sha256 hash = {};
            if (source_size == release_files[n].size) sha256_begin(&hash);
            int64_t copied = copy_pak(n, pak_paths[n], source_size, destination, &hash);
            pass_over(n);
            end_progress();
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
