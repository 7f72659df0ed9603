#include "paks/pak_pass.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "app/threads.h"

namespace {

// A range that a stage asked to have read first: bytes [first, end) of
// `pak`, of which [first, read) are read.
struct AskedRange {
    int pak;
    uint64_t first;
    uint64_t end;
    uint64_t read;
};

// How far the read-ahead and the copy have come in one pak.
struct PakReach {
    uint64_t ahead;     // the read-ahead has read its first `ahead` bytes (around the asked ranges)
    bool read_through;  // ... and all the rest
    uint64_t copied;    // the copy has taken its first `copied` bytes
    bool done;          // the pass is done with it: it may be read from the disk
};

struct Pass {
    // Guards every field of the pass; `moved` tells every waiter that the
    // pass, the read-ahead or the copy has come further, or that the
    // read-ahead or the whole pass is to end.
    std::mutex lock;
    std::condition_variable moved;
    AskedRange asked[MAX_ASKED_RANGES];
    int asked_count;
    PakReach paks[PAK_COUNT];
    bool abandoned;
    bool to_copy[PAK_COUNT];
    bool first_phase_through;  // read_asked_ranges is through: the read-ahead may read
    bool reading_ahead;  // the read-ahead's thread is at work; written by it as it ends
    bool ending;         // the read-ahead is to end where it stands
};

Pass pass;

const size_t PASS_BLOCK = 1048576;

// What the first phase and the read-ahead read into: the reading is what
// counts, for the system's cache keeps the bytes for the other readers. The
// first buffer is the main thread's, the second the read-ahead's.
unsigned char asked_buffer[PASS_BLOCK];
unsigned char read_ahead_buffer[PASS_BLOCK];

// With the pass's lock.
bool covered(int n, uint64_t first, uint64_t end) {
    const PakReach& reach = pass.paks[n];
    if (reach.done || end <= reach.copied || reach.read_through || end <= reach.ahead) return true;
    for (int r = 0; r < pass.asked_count; r++) {
        const AskedRange& range = pass.asked[r];
        if (range.pak == n && first >= range.first && end <= range.read) return true;
    }
    return false;
}

// How many bytes of [low, high) of pak n the first phase has read, each
// counted once however many ranges hold it. With the pass's lock.
uint64_t read_first_between(int n, uint64_t low, uint64_t high) {
    uint64_t counted = 0;
    uint64_t at = low;
    // Sweeps forward: each turn takes the read range that reaches furthest
    // from `at`, so overlapping ranges count once.
    while (at < high) {
        uint64_t reach = at;
        uint64_t next_start = high;
        for (int r = 0; r < pass.asked_count; r++) {
            const AskedRange& range = pass.asked[r];
            if (range.pak != n || range.read <= range.first) continue;
            if (range.first <= at && range.read > reach) reach = range.read;
            if (range.first > at && range.first < next_start) next_start = range.first;
        }
        if (reach > at) {
            uint64_t end = reach < high ? reach : high;
            counted += end - at;
            at = end;
        } else {
            at = next_start;
        }
    }
    return counted;
}

// The bytes that the read-ahead has brought into the cache and the copy has
// not taken yet; what the first phase read, which the read-ahead skips, does
// not count. With the pass's lock.
uint64_t ahead_of_copy() {
    uint64_t bytes = 0;
    for (int n = 0; n < PAK_COUNT; n++) {
        const PakReach& reach = pass.paks[n];
        if (reach.done || reach.ahead <= reach.copied) continue;
        bytes += reach.ahead - reach.copied - read_first_between(n, reach.copied, reach.ahead);
    }
    return bytes;
}

}  // namespace

bool ask_to_read_first(int n, uint64_t first, uint64_t end) {
    std::lock_guard<std::mutex> guard(pass.lock);
    if (pass.asked_count == MAX_ASKED_RANGES) return false;
    if (end > first) pass.asked[pass.asked_count++] = {n, first, end, first};
    return true;
}

void read_asked_ranges(void (*progress)(uint64_t done, uint64_t total)) {
    uint64_t total = 0;
    int count;
    {
        std::lock_guard<std::mutex> guard(pass.lock);
        count = pass.asked_count;
        for (int r = 0; r < count; r++) total += pass.asked[r].end - pass.asked[r].first;
    }
    uint64_t done = 0;
    for (int r = 0; r < count; r++) {
        AskedRange range;
        {
            std::lock_guard<std::mutex> guard(pass.lock);
            range = pass.asked[r];
        }
        const InputFile* file = run_pak_file(range.pak);
        for (uint64_t at = range.first; at < range.end;) {
            if (stop_requested()) stop_run();
            size_t want = range.end - at < PASS_BLOCK ? static_cast<size_t>(range.end - at) : PASS_BLOCK;
            int64_t got = read_at(file, at, asked_buffer, want);
            if (got <= 0) break;
            at += static_cast<uint64_t>(got);
            done += static_cast<uint64_t>(got);
            {
                std::lock_guard<std::mutex> guard(pass.lock);
                pass.asked[r].read = at;
                pass.moved.notify_all();
            }
            progress(done, total);
        }
    }
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.first_phase_through = true;
    pass.moved.notify_all();
}

// Waits until the copy has taken enough for the read-ahead to go on. False
// when the read-ahead is to end: the run is ending, or it was told to.
static bool room_to_read_ahead() {
    std::unique_lock<std::mutex> guard(pass.lock);
    pass.moved.wait(guard, [] { return pass.ending || pass.abandoned || ahead_of_copy() < READ_AHEAD; });
    return !pass.ending && !pass.abandoned;
}

// Where the read-ahead reads next in pak n from `at`, past what the first
// phase read, and how much up to the next range that the first phase read.
// With the pass's lock.
static size_t next_read_ahead(int n, uint64_t* at) {
    for (bool moved = true; moved;) {
        moved = false;
        for (int r = 0; r < pass.asked_count; r++) {
            const AskedRange& range = pass.asked[r];
            if (range.pak == n && *at >= range.first && *at < range.read) {
                *at = range.read;
                moved = true;
            }
        }
    }
    uint64_t want = PASS_BLOCK;
    for (int r = 0; r < pass.asked_count; r++) {
        const AskedRange& range = pass.asked[r];
        if (range.pak == n && range.read > range.first && range.first > *at && range.first - *at < want) {
            want = range.first - *at;
        }
    }
    return static_cast<size_t>(want);
}

// Reads pak n from its start to its end, around what the first phase read.
// False when the read-ahead is to end here.
static bool read_ahead_pak(int n) {
    const InputFile* file = run_pak_file(n);
    uint64_t at = 0;
    bool goes_on = true;
    while (goes_on && room_to_read_ahead()) {
        size_t want;
        {
            std::lock_guard<std::mutex> guard(pass.lock);
            want = next_read_ahead(n, &at);
        }
        int64_t got = read_at(file, at, read_ahead_buffer, want);
        std::lock_guard<std::mutex> guard(pass.lock);
        if (got <= 0) {
            pass.paks[n].read_through = got == 0;
            goes_on = false;
        } else {
            at += static_cast<uint64_t>(got);
            pass.paks[n].ahead = at;
        }
        pass.moved.notify_all();
    }
    std::lock_guard<std::mutex> guard(pass.lock);
    return pass.paks[n].read_through;
}

// Waits until the first phase is through, so that the disk's head serves it
// alone. False when the read-ahead is to end first.
static bool wait_for_first_phase() {
    std::unique_lock<std::mutex> guard(pass.lock);
    pass.moved.wait(guard, [] { return pass.first_phase_through || pass.ending || pass.abandoned; });
    return !pass.ending && !pass.abandoned;
}

static void* read_ahead(void*) {
    if (wait_for_first_phase()) {
        for (int n = 0; n < PAK_COUNT; n++) {
            if (pass.to_copy[n] && !read_ahead_pak(n)) break;
        }
    }
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.reading_ahead = false;
    pass.moved.notify_all();
    return nullptr;
}

bool start_read_ahead(const bool to_copy[PAK_COUNT]) {
    std::lock_guard<std::mutex> guard(pass.lock);
    for (int n = 0; n < PAK_COUNT; n++) {
        pass.to_copy[n] = to_copy[n];
        pass.paks[n].ahead = 0;
        pass.paks[n].read_through = false;
    }
    pass.ending = false;
    pass.reading_ahead = start_thread(read_ahead, nullptr);
    return pass.reading_ahead;
}

void wait_for_read_ahead(int n, uint64_t first, uint64_t end) {
    std::unique_lock<std::mutex> guard(pass.lock);
    // A pak that the read-ahead leaves out is the copy's to read.
    while (!pass.moved.wait_for(guard, std::chrono::milliseconds(STOP_LOOK_MS), [&] {
        return !pass.reading_ahead || !pass.to_copy[n] || covered(n, first, end);
    })) {
        if (stop_requested()) {
            guard.unlock();
            stop_run();
        }
    }
}

void end_read_ahead() {
    std::unique_lock<std::mutex> guard(pass.lock);
    pass.ending = true;
    pass.moved.notify_all();
    wait_unless_stopped(guard, pass.moved, [] { return !pass.reading_ahead; });
}

void note_copied(int n, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.paks[n].copied = bytes;
    pass.moved.notify_all();
}

void pass_done_with(int n) {
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.paks[n].done = true;
    pass.moved.notify_all();
}

bool wait_for_pass(int n, uint64_t first, uint64_t end) {
    std::unique_lock<std::mutex> guard(pass.lock);
    pass.moved.wait(guard, [&] { return pass.abandoned || covered(n, first, end); });
    return !pass.abandoned;
}

void abandon_pass() {
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.abandoned = true;
    pass.moved.notify_all();
}
