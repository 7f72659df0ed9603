#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/threads.h"
#include "paks/pak_pass.h"
#include "paks/paks.h"

enum { COPY_BLOCK = 1048576 };

// The copy starts the write-back of what it has written once this much has
// gathered, rather than after every block: on a disk that serves requests in
// the order they come, each start of the write-back sends the head from the
// reads of the pak to the end of the written file and back, a seek each way.
// bench/bench-hdd shows both disks at this run length.
enum { WRITE_BACK_RUN = 32 << 20 };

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
    // Written by the main thread while the stage has no thread.
    bool threaded;     // false: the main thread does the stage's work
    // Guards the fields below; `changed` tells the stage's thread of a block
    // or of the end, and the main thread that the stage took a block or is
    // through.
    std::mutex lock;
    std::condition_variable changed;
    const unsigned char* block;  // the block that the stage is to take in
    size_t pending;    // bytes of `block` that it is still to take in
    bool failed;       // the copy is of no use
    bool closing;      // no more blocks come
    bool finishing;    // with `closing`: the copy is complete, finish it
    bool running;      // the stage's thread is at work; written by it as it ends
};

// The pak being copied, for the stages and for the end of a run that stops
// or fails in the middle of it. Written by the main thread before the stages
// start and after they end.
static struct {
    bool under_way;        // a ".part" file stands, and the stages may run
    char part_path[PATH_SIZE];
    FILE* destination;
    Sha256* hash;
    uint64_t unflushed;    // written since the write-back last started; the write stage's
} copying;

static bool hash_block(const unsigned char* block, size_t length) {
    sha256_update(copying.hash, block, length);
    return true;
}

static bool write_block(const unsigned char* block, size_t length) {
    bool written = fwrite(block, 1, length, copying.destination) == length;
    copying.unflushed += length;
    if (copying.unflushed >= WRITE_BACK_RUN) {
        start_flush_to_disk(copying.destination);
        copying.unflushed = 0;
    }
    return written;
}

static bool flush_copy() {
    return flush_to_disk(copying.destination);
}

static BlockStage hashing = {hash_block, nullptr, false, {}, {}, nullptr, 0, false, false, false, false};
static BlockStage writing = {write_block, flush_copy, false, {}, {}, nullptr, 0, false, false, false, false};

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
    stage.running = false;
    stage.changed.notify_all();
    return nullptr;
}

// A thread that cannot be started (a process limit, low memory) leaves the
// stage to the main thread.
static void start_stage(BlockStage* stage, bool threaded) {
    std::lock_guard<std::mutex> guard(stage->lock);
    stage->pending = 0;
    stage->failed = false;
    stage->closing = false;
    stage->finishing = false;
    stage->running = threaded && start_thread(run_stage, stage);
    stage->threaded = stage->running;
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
// has taken in the last block. Then waits until the stage's thread is
// through, unless the user stops the run meanwhile. True when the stage did
// all it was given; false too when it was left behind.
static bool end_stage(BlockStage* stage, bool complete) {
    if (!stage->threaded) {
        if (complete && stage->finish && !stage->failed && !stage->finish()) stage->failed = true;
        return !stage->failed;
    }
    std::unique_lock<std::mutex> guard(stage->lock);
    stage->closing = true;
    stage->finishing = complete;
    stage->changed.notify_all();
    bool through = wait_unless_stopped(guard, stage->changed, [&] { return !stage->running; });
    if (through) stage->threaded = false;
    return through && !stage->failed;
}

// Ends the copy under way, if there is one: its stages stop, and its ".part"
// file goes. A stage that a stop left behind keeps the file open; the
// system lets go of it with the process.
static void abandon_copy() {
    if (!copying.under_way) return;
    copying.under_way = false;
    end_stage(&hashing, false);
    end_stage(&writing, false);
    if (!writing.threaded) fclose(copying.destination);
    remove_file(copying.part_path);
}

// The line of the first pak, begun before the pass's first phase, and how
// many bytes that phase read, which its percentage counts before the copy's.
static struct {
    bool begun;
    uint64_t asked_bytes;
} first_line;

// The paks to be copied, as begin_copy finds them: the lines and the copy
// go by this one look at the destinations.
static bool to_copy[PAK_COUNT];

// Where the copy of pak n goes, in `destination` (PATH_SIZE bytes): false
// when the path does not fit.
static bool destination_of(char* destination, const char* baseq3_dir, int n) {
    char name[32];
    snprintf(name, sizeof(name), "pak%d.pk3", n);
    return join_path(destination, baseq3_dir, name);
}

// A copy of pak n of the size that the check found is there already: it is
// kept.
static bool copy_is_kept(const char* baseq3_dir, int n) {
    char destination[PATH_SIZE];
    if (!destination_of(destination, baseq3_dir, n)) return false;
    int64_t destination_size = file_size(destination);
    return destination_size >= 0 && destination_size == run_pak_size(n);
}

static void begin_pak_line(int n) {
    if (!to_copy[n]) {
        begin_progress("  kept     pak%d.pk3\n", n);
    } else {
        begin_progress("  copying  pak%d.pk3 (%" PRId64 " bytes)\n", n, run_pak_size(n));
    }
}

void begin_copy(const char* baseq3_dir) {
    print("\nCopying the paks to %s\n", baseq3_dir);
    for (int n = 0; n < PAK_COUNT; n++) to_copy[n] = !copy_is_kept(baseq3_dir, n);
    first_line.begun = true;
    begin_pak_line(0);
    show_progress(0, 1);
    on_finish(abandon_copy);
    // Started now, it goes on from the pass's first phase at once, while the
    // main thread queues the music. One processor is the copy's alone.
    if (usable_processors() > 1 && start_read_ahead(to_copy)) on_finish(end_read_ahead);
}

void show_copy_progress(uint64_t done, uint64_t total) {
    first_line.asked_bytes = total;
    uint64_t whole = !to_copy[0] ? total : total + static_cast<uint64_t>(run_pak_size(0));
    show_progress(static_cast<int64_t>(done), static_cast<int64_t>(whole));
}

// The copy goes to "<pak>.part" and takes the pak's name only once it is
// complete and on the disk: a pak of the right size is kept by every later
// run, so a cut-short copy must never stand under that name, not even after a
// power loss that drops what the system had not yet written. Every block goes
// through `hash` on its way; returns the number of bytes copied. The copy
// takes pak n from the cache behind the read-ahead, and whoever reads the pak
// behind the pass takes what it has read. The percentage counts `shown_before` bytes read
// before the copy began.
static int64_t copy_pak(int n, const char* destination_path, Sha256* hash, uint64_t shown_before) {
    const char* source_path = run_pak_path(n);
    const InputFile* source = run_pak_file(n);
    const int64_t source_size = run_pak_size(n);
    if (snprintf(copying.part_path, sizeof(copying.part_path), "%s.part", destination_path) >= PATH_SIZE) {
        fail("Cannot write %s", destination_path);
    }
    // Made anew, never through a link that stands in its place: what the
    // copy writes lands in the output and nowhere else.
    char reason[REASON_SIZE];
    FILE* destination = create_new_file(copying.part_path, reason);
    if (!destination) {
        if (!is_directory(copying.part_path)) fail("Cannot write %s", destination_path);
        fail_because("Cannot write %s", copying.part_path, reason);
    }
    // The blocks go straight between the files and the copy buffers, one
    // system call each, with no second copy through a stdio buffer.
    setvbuf(destination, nullptr, _IONBF, 0);
    copying.destination = destination;
    copying.hash = hash;
    copying.unflushed = 0;
    bool threaded = usable_processors() > 1;
    // With no hash under way there is nothing for the hash stage to do.
    start_stage(&hashing, threaded && hash->state);
    start_stage(&writing, threaded);
    copying.under_way = true;
    bool read_failed = false;
    int64_t copied = 0;
    unsigned blocks = 0;
    for (;;) {
        if (stop_requested()) stop_run();
        unsigned char* block = copy_buffers[blocks++ % 2];
        uint64_t at = static_cast<uint64_t>(copied);
        wait_for_read_ahead(n, at, at + COPY_BLOCK);
        int64_t got = read_at(source, at, block, COPY_BLOCK);
        if (got <= 0) {
            read_failed = got < 0;
            break;
        }
        hand_over(&hashing, block, static_cast<size_t>(got));
        if (!hand_over(&writing, block, static_cast<size_t>(got))) break;
        copied += got;
        note_copied(n, static_cast<uint64_t>(copied));
        show_progress(static_cast<int64_t>(shown_before) + copied, static_cast<int64_t>(shown_before) + source_size);
    }
    // A read error ends the loop like the end of the file, and so does a
    // pak that shrank since the check (Steam verifying the game, a drive that
    // drops out and answers short): neither may pass for a finished copy, nor
    // may a pak that grew, since its size is what later runs keep a copy by.
    read_failed = read_failed || copied != source_size;
    end_stage(&hashing, !read_failed);
    bool written = end_stage(&writing, !read_failed);
    // A stage that a stop left behind may still use the file: abandon_copy
    // removes it without closing it.
    if (hashing.threaded || writing.threaded) stop_run();
    copying.under_way = false;
    if (fclose(destination) != 0) written = false;
    read_failed = read_failed && written;
    if (!written || read_failed) {
        // What is left of the copy is of no use, and it may be what fills the disk.
        remove_file(copying.part_path);
        if (read_failed && run_pak_changed(n)) fail_changed_pak(n);
        if (read_failed) fail("Cannot read %s", source_path);
        fail("Cannot write %s (disk full?)", destination_path);
    }
    // A pak that another program wrote into during the copy may be torn,
    // though its size is the same: no such copy gets the pak's name.
    if (run_pak_changed(n)) {
        remove_file(copying.part_path);
        fail_changed_pak(n);
    }
    if (!replace_file(copying.part_path, destination_path, reason)) {
        remove_file(copying.part_path);
        fail_because("Cannot write %s", destination_path, reason);
    }
    return copied;
}

void copy_paks(const char* baseq3_dir, RunTotals* totals) {
    if (!first_line.begun) begin_copy(baseq3_dir);
    for (int n = 0; n < PAK_COUNT; n++) {
        if (stop_requested()) stop_run();
        const bool line_begun = n == 0;
        if (!line_begun) begin_pak_line(n);
        char destination[PATH_SIZE];
        bool fits = destination_of(destination, baseq3_dir, n);
        if (!to_copy[n]) {
            end_progress();
            pass_done_with(n);
        } else {
            if (!fits) fail("Cannot write %s", destination);
            // Only a pak of its release file's size can be told apart by its
            // hash; for the others the hash would be work for nothing.
            Sha256 hash = {};
            if (run_pak_size(n) == release_files[n].size) sha256_begin(&hash);
            int64_t copied = copy_pak(n, destination, &hash, line_begun ? first_line.asked_bytes : 0);
            pass_done_with(n);
            end_progress();
            unsigned char digest[SHA256_SIZE];
            // No digest, no verdict: a hash that could not be made says nothing about the pak.
            if (sha256_end(&hash, digest) && differs_from_release(n, copied, digest)) {
                print("Warning: pak%d.pk3 has the size of the 1.32 release's file but other content: "
                      "it is damaged or modified.\n",
                      n);
            }
        }
        totals->pak_bytes += static_cast<double>(run_pak_size(n));
    }
    end_read_ahead();
}
