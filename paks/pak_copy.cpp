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

// The copy reads; the hash and the write each take every block on a thread
// of their own. On a hard disk the head then goes on to the next block as
// soon as it is through the last one, rather than waiting while that block
// is hashed and written: a disk that waits between two reads loses what
// passes under its head meanwhile. SHA-256 takes longer over a block than
// writing it into the system's cache does, so the two go side by side, while
// the copy reads the next block into the other buffer and the disk writes
// what came before. A block is handed over once both stages are through the
// one before. At the end of a pak the write stage flushes the copy to the
// disk, while the read-ahead goes on into the paks after it.
struct BlockStage {
    bool (*take)(const unsigned char* block, size_t length);  // false: it failed
    bool (*finish)();  // after the last block of a complete copy; false: it failed
    bool threaded;     // false: the copying thread does the stage's work
    const unsigned char* block;  // the block that the stage is to take in
    size_t pending;    // bytes of `block` that it is still to take in
    bool failed;       // the copy is of no use
    bool closing;      // no more blocks come
    bool finishing;    // with `closing`: the copy is complete, finish it
    std::mutex lock;
    std::condition_variable changed;
    pthread_t thread;
};

static struct {
    FILE* destination;
    Sha256* hash;
} copying;

static bool hash_block(const unsigned char* block, size_t length) {
    sha256_update(copying.hash, block, length);
    return true;
}

static bool write_block(const unsigned char* block, size_t length) {
    bool written = fwrite(block, 1, length, copying.destination) == length;
    start_flush_to_disk(copying.destination);
    return written;
}

static bool flush_copy() {
    return flush_to_disk(copying.destination);
}

static BlockStage hashing = {hash_block, nullptr, false, nullptr, 0, false, false, false, {}, {}, {}};
static BlockStage writing = {write_block, flush_copy, false, nullptr, 0, false, false, false, {}, {}, {}};

static void* run_stage(void* argument) {
    BlockStage& stage = *static_cast<BlockStage*>(argument);
    std::unique_lock<std::mutex> guard(stage.lock);
    for (;;) {
        stage.changed.wait(guard, [&] { return stage.pending > 0 || stage.closing; });
        if (stage.pending == 0) break;
        size_t length = stage.pending;
        const unsigned char* block = stage.block;
        bool skip = stage.failed;
        guard.unlock();
        bool taken = skip || stage.take(block, length);
        guard.lock();
        if (!taken) stage.failed = true;
        stage.pending = 0;
        stage.changed.notify_all();
    }
    if (stage.finishing && stage.finish && !stage.failed) {
        guard.unlock();
        bool finished = stage.finish();
        guard.lock();
        if (!finished) stage.failed = true;
    }
    return nullptr;
}

// A thread that cannot be started (a process limit, low memory) leaves the
// stage to the copying thread; std::thread would end the process.
static void start_stage(BlockStage* stage, bool threaded) {
    stage->pending = 0;
    stage->failed = false;
    stage->closing = false;
    stage->finishing = false;
    stage->threaded = threaded && pthread_create(&stage->thread, nullptr, run_stage, stage) == 0;
}

// Hands the first `length` bytes of `block` to the stage once it is through
// the block before. False once the stage has failed.
static bool hand_over(BlockStage* stage, const unsigned char* block, size_t length) {
    if (!stage->threaded) {
        if (!stage->failed && !stage->take(block, length)) stage->failed = true;
        return !stage->failed;
    }
    std::unique_lock<std::mutex> guard(stage->lock);
    stage->changed.wait(guard, [&] { return stage->pending == 0; });
    stage->block = block;
    stage->pending = length;
    stage->changed.notify_all();
    return !stage->failed;
}

// No more blocks come; with `complete`, the stage finishes the copy once it
// has taken in the last block.
static void finish_stage(BlockStage* stage, bool complete) {
    if (!stage->threaded) {
        if (complete && stage->finish && !stage->failed && !stage->finish()) stage->failed = true;
        return;
    }
    std::lock_guard<std::mutex> guard(stage->lock);
    stage->closing = true;
    stage->finishing = complete;
    stage->changed.notify_all();
}

// After finish_stage, and before anything that may end the run: no thread
// may be left running while the process ends. True when the stage did all
// it was given.
static bool end_stage(BlockStage* stage) {
    if (stage->threaded) {
        pthread_join(stage->thread, nullptr);
        stage->threaded = false;
    }
    return !stage->failed;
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
// takes pak n from the cache behind the read-ahead, and the music tracks
// take what it has read.
static int64_t copy_pak(int n, const char* source_path, int64_t source_size, const char* destination_path,
                        Sha256* hash) {
    char part_path[PATH_SIZE];
    if (snprintf(part_path, sizeof(part_path), "%s.part", destination_path) >= PATH_SIZE) {
        fail("Cannot write %s", destination_path);
    }
    InputFile source;
    if (!open_input_file(&source, source_path, true)) fail("Cannot read %s", source_path);
    // Made anew, never through a link that stands in its place: what the
    // copy writes lands in the output and nowhere else.
    char reason[REASON_SIZE];
    FILE* destination = create_new_file(part_path, reason);
    if (!destination) {
        close_input_file(&source);
        if (!is_directory(part_path)) fail("Cannot write %s", destination_path);
        fail_because("Cannot write %s", part_path, reason);
    }
    // The blocks go straight between the files and the copy buffers, one
    // system call each, with no second copy through a stdio buffer.
    setvbuf(destination, nullptr, _IONBF, 0);
    bool stopped = false;
    bool read_failed = false;
    int64_t copied = 0;
    unsigned blocks = 0;
    copying.destination = destination;
    copying.hash = hash;
    bool threaded = usable_processors() > 1;
    // With no hash under way there is nothing for the hash stage to do.
    start_stage(&hashing, threaded && hash->state);
    start_stage(&writing, threaded);
    for (;;) {
        if (stop_requested()) {
            stopped = true;
            break;
        }
        unsigned char* block = copy_buffers[blocks++ % 2];
        uint64_t at = static_cast<uint64_t>(copied);
        wait_for_read_ahead(n, at, at + COPY_BLOCK);
        int64_t got = read_at(&source, at, block, COPY_BLOCK);
        if (got <= 0) {
            read_failed = got < 0;
            break;
        }
        hand_over(&hashing, block, static_cast<size_t>(got));
        if (!hand_over(&writing, block, static_cast<size_t>(got))) break;
        copied += got;
        pass_reached(n, static_cast<uint64_t>(copied));
        show_progress(copied, source_size);
    }
    if (stopped) {
        finish_stage(&hashing, false);
        finish_stage(&writing, false);
        end_stage(&hashing);
        end_stage(&writing);
        close_input_file(&source);
        fclose(destination);
        remove_file(part_path);
        stop_run();
    }
    // A read error ends the loop like the end of the file, and so does a
    // source that shrank while it was copied (Steam verifying the game, a
    // drive that drops out and answers short): neither may pass for a
    // finished copy, nor may a source that grew, since its size is what
    // later runs keep a copy by.
    read_failed = read_failed || copied != source_size;
    close_input_file(&source);
    finish_stage(&hashing, !read_failed);
    finish_stage(&writing, !read_failed);
    end_stage(&hashing);
    bool written = end_stage(&writing);
    if (fclose(destination) != 0) written = false;
    read_failed = read_failed && written;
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

// Where the copy of pak n goes, in `destination` (PATH_SIZE bytes): false
// when the path does not fit.
static bool copy_path(char* destination, const char* baseq3_dir, int n) {
    char name[32];
    snprintf(name, sizeof(name), "pak%d.pk3", n);
    return join_path(destination, baseq3_dir, name);
}

// A copy of pak n of the source's size is there already: it is kept.
static bool copy_is_kept(const char* destination, int64_t source_size) {
    int64_t destination_size = file_size(destination);
    return destination_size >= 0 && destination_size == source_size;
}

void copy_paks(const PakPaths pak_paths, const char* baseq3_dir, RunTotals* totals) {
    print("\nCopying the paks to %s\n", baseq3_dir);
    read_music_stretches(pak_paths);
    bool to_copy[PAK_COUNT];
    for (int n = 0; n < PAK_COUNT; n++) {
        char destination[PATH_SIZE];
        to_copy[n] = !copy_path(destination, baseq3_dir, n) || !copy_is_kept(destination, file_size(pak_paths[n]));
    }
    // One processor is the copy's alone.
    if (usable_processors() > 1 && start_read_ahead(pak_paths, to_copy)) on_finish(end_read_ahead);
    for (int n = 0; n < PAK_COUNT; n++) {
        if (stop_requested()) stop_run();
        // A pak that the check found may be gone by now, with the drive it
        // was on: it must not pass for one whose copy is already there.
        int64_t source_size = file_size(pak_paths[n]);
        if (source_size < 0) fail("Cannot read %s", pak_paths[n]);
        char destination[PATH_SIZE];
        bool fits = copy_path(destination, baseq3_dir, n);
        if (fits && copy_is_kept(destination, source_size)) {
            print("  kept     pak%d.pk3\n", n);
            pass_over(n);
        } else {
            begin_progress("  copying  pak%d.pk3 (%" PRId64 " bytes)\n", n, source_size);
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
    end_read_ahead();
}
