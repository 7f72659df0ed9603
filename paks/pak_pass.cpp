#include "paks/pak_pass.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct RunPak {
    char path[PATH_SIZE];
    bool tried;
    PakArchive archive;  // handle null: it did not open
    std::mutex turns;
};

RunPak run_paks[PAK_COUNT];
std::mutex run_paks_lock;

// What the pass has read of one pak: the first span up to `span_read`, the
// planned stretch from its first byte up to `stretch_read`, the read-ahead's
// first `ahead` bytes (all of them once `read_through`), and the copy's
// first `copied` bytes.
struct PakReach {
    uint64_t span_first;
    uint64_t span_end;
    uint64_t span_read;
    uint64_t stretch_first;
    uint64_t stretch_end;
    uint64_t stretch_read;
    uint64_t ahead;
    bool read_through;
    uint64_t copied;
    bool over;
};

struct Pass {
    PakReach paks[PAK_COUNT];
    bool abandoned;
    // The read-ahead's thread runs; `ending`: it is to stop where it stands.
    bool reading_ahead;
    bool ending;
    pthread_t read_ahead_thread;
    bool read_ahead_started;  // the thread is still to be joined
    const char (*paths)[PATH_SIZE];
    bool to_copy[PAK_COUNT];
    std::mutex lock;
    std::condition_variable moved;
};

Pass pass;

const size_t STRETCH_BLOCK = 1048576;

// What the stretches and the read-ahead read into: the reading is what
// counts, for the system's cache keeps the bytes for the tracks and the copy.
unsigned char stretch_buffer[STRETCH_BLOCK];
unsigned char read_ahead_buffer[STRETCH_BLOCK];

bool covered(const PakReach& reach, uint64_t first, uint64_t end) {
    if (reach.over || end <= reach.copied) return true;
    if (reach.read_through || end <= reach.ahead) return true;
    if (first >= reach.span_first && end <= reach.span_read) return true;
    return first >= reach.stretch_first && end <= reach.stretch_read;
}

// Reads bytes [first, end) of `file` in large blocks, noting how far it has
// come in `read`. False when a read fails or comes back short.
bool read_span(InputFile* file, uint64_t first, uint64_t end, uint64_t PakReach::*read, int n) {
    for (uint64_t at = first; at < end;) {
        if (stop_requested()) {
            close_input_file(file);
            stop_run();
        }
        size_t want = end - at < STRETCH_BLOCK ? static_cast<size_t>(end - at) : STRETCH_BLOCK;
        int64_t got = read_at(file, at, stretch_buffer, want);
        if (got <= 0) return false;
        at += static_cast<uint64_t>(got);
        std::lock_guard<std::mutex> guard(pass.lock);
        pass.paks[n].*read = at;
        pass.moved.notify_all();
    }
    return true;
}

}  // namespace

PakArchive* run_pak(int n, const char* path) {
    std::lock_guard<std::mutex> guard(run_paks_lock);
    RunPak& pak = run_paks[n];
    if (pak.tried && strcmp(pak.path, path) != 0) {
        pak_close(&pak.archive);
        pak.tried = false;
    }
    if (!pak.tried) {
        pak.tried = true;
        snprintf(pak.path, sizeof(pak.path), "%s", path);
        if (pak_open(&pak.archive, path)) pak.archive.shared = &pak.turns;
    }
    return pak.archive.handle ? &pak.archive : nullptr;
}

bool run_pak_unreadable(int n, char* reason) {
    std::lock_guard<std::mutex> guard(run_paks_lock);
    const PakArchive& archive = run_paks[n].archive;
    snprintf(reason, REASON_SIZE, "%s", archive.unreadable ? archive.reason : "");
    return run_paks[n].tried && !archive.handle && archive.unreadable;
}

void close_run_paks() {
    std::lock_guard<std::mutex> guard(run_paks_lock);
    for (RunPak& pak : run_paks) {
        if (pak.tried) pak_close(&pak.archive);
        pak.tried = false;
    }
}

void plan_music_stretch(int n, uint64_t first, uint64_t end) {
    std::lock_guard<std::mutex> guard(pass.lock);
    PakReach& reach = pass.paks[n];
    if (reach.stretch_end <= reach.stretch_first) {
        reach.stretch_first = first;
        reach.stretch_end = end;
    } else {
        if (first < reach.stretch_first) reach.stretch_first = first;
        if (end > reach.stretch_end) reach.stretch_end = end;
    }
    reach.stretch_read = reach.stretch_first;
}

void plan_first_span(int n, uint64_t first, uint64_t end) {
    std::lock_guard<std::mutex> guard(pass.lock);
    for (PakReach& reach : pass.paks) reach.span_first = reach.span_end = reach.span_read = 0;
    pass.paks[n].span_first = first;
    pass.paks[n].span_end = end;
    pass.paks[n].span_read = first;
}

// Reads what is planned of pak n at `path` between the fields `first` and
// `end` of its reach, noting in `read` how far it has come.
static void read_planned(const char* path, int n, uint64_t PakReach::*first, uint64_t PakReach::*end,
                         uint64_t PakReach::*read) {
    uint64_t from, to;
    {
        std::lock_guard<std::mutex> guard(pass.lock);
        from = pass.paks[n].*first;
        to = pass.paks[n].*end;
    }
    if (to <= from) return;
    InputFile file;
    if (!open_input_file(&file, path, true)) return;
    read_span(&file, from, to, read, n);
    close_input_file(&file);
}

void read_music_stretches(const PakPaths pak_paths) {
    for (int n = 0; n < PAK_COUNT; n++) {
        read_planned(pak_paths[n], n, &PakReach::span_first, &PakReach::span_end, &PakReach::span_read);
    }
    for (int n = 0; n < PAK_COUNT; n++) {
        read_planned(pak_paths[n], n, &PakReach::stretch_first, &PakReach::stretch_end, &PakReach::stretch_read);
    }
}

// The bytes that the read-ahead has brought into the cache and the copy has
// not taken yet; the stretch, which the read-ahead skips, does not count.
// With the pass's lock.
static uint64_t ahead_of_copy() {
    uint64_t bytes = 0;
    for (const PakReach& reach : pass.paks) {
        if (reach.over || reach.ahead <= reach.copied) continue;
        uint64_t low = reach.copied > reach.stretch_first ? reach.copied : reach.stretch_first;
        uint64_t high = reach.ahead < reach.stretch_read ? reach.ahead : reach.stretch_read;
        bytes += reach.ahead - reach.copied - (high > low ? high - low : 0);
    }
    return bytes;
}

// Waits until the copy has taken enough for the read-ahead to go on. False
// when the read-ahead is to end: the run stops, or it is over.
static bool room_to_read_ahead() {
    std::unique_lock<std::mutex> guard(pass.lock);
    // A stop handler cannot wake a condition variable: the wait looks for a
    // stop a few times a second.
    while (!pass.moved.wait_for(guard, std::chrono::milliseconds(100), [] {
        return pass.ending || pass.abandoned || ahead_of_copy() < READ_AHEAD;
    })) {
        if (stop_requested()) return false;
    }
    return !pass.ending && !pass.abandoned && !stop_requested();
}

// Reads pak n from its start to its end, around the stretch. False when the
// read-ahead is to end here.
static bool read_ahead_pak(int n) {
    InputFile file;
    if (!open_input_file(&file, pass.paths[n], true)) return false;
    uint64_t at = 0;
    bool goes_on = true;
    while (goes_on && room_to_read_ahead()) {
        uint64_t skip_from, skip_to;
        {
            std::lock_guard<std::mutex> guard(pass.lock);
            skip_from = pass.paks[n].stretch_first;
            skip_to = pass.paks[n].stretch_read;
        }
        if (at >= skip_from && at < skip_to) at = skip_to;
        size_t want = STRETCH_BLOCK;
        if (at < skip_from && skip_from - at < want) want = static_cast<size_t>(skip_from - at);
        int64_t got = read_at(&file, at, read_ahead_buffer, want);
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
    close_input_file(&file);
    std::lock_guard<std::mutex> guard(pass.lock);
    return pass.paks[n].read_through;
}

static void* read_ahead(void*) {
    for (int n = 0; n < PAK_COUNT; n++) {
        if (pass.to_copy[n] && !read_ahead_pak(n)) break;
    }
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.reading_ahead = false;
    pass.moved.notify_all();
    return nullptr;
}

bool start_read_ahead(const PakPaths pak_paths, const bool to_copy[PAK_COUNT]) {
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.paths = pak_paths;
    for (int n = 0; n < PAK_COUNT; n++) {
        pass.to_copy[n] = to_copy[n];
        pass.paks[n].ahead = 0;
        pass.paks[n].read_through = false;
    }
    pass.ending = false;
    // pthread_create rather than std::thread, which would end the process
    // when no thread can be started.
    pass.read_ahead_started = pthread_create(&pass.read_ahead_thread, nullptr, read_ahead, nullptr) == 0;
    pass.reading_ahead = pass.read_ahead_started;
    return pass.read_ahead_started;
}

void wait_for_read_ahead(int n, uint64_t first, uint64_t end) {
    std::unique_lock<std::mutex> guard(pass.lock);
    // A pak that the read-ahead leaves out is the copy's to read.
    pass.moved.wait(guard, [&] {
        return !pass.reading_ahead || !pass.to_copy[n] || covered(pass.paks[n], first, end);
    });
}

void end_read_ahead() {
    {
        std::lock_guard<std::mutex> guard(pass.lock);
        if (!pass.read_ahead_started) return;
        pass.read_ahead_started = false;
        pass.ending = true;
        pass.moved.notify_all();
    }
    pthread_join(pass.read_ahead_thread, nullptr);
}

void pass_reached(int n, uint64_t bytes) {
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.paks[n].copied = bytes;
    pass.moved.notify_all();
}

void pass_over(int n) {
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.paks[n].over = true;
    pass.moved.notify_all();
}

bool wait_for_pass(int n, uint64_t first, uint64_t end) {
    std::unique_lock<std::mutex> guard(pass.lock);
    pass.moved.wait(guard, [&] { return pass.abandoned || covered(pass.paks[n], first, end); });
    return !pass.abandoned;
}

void abandon_pass() {
    std::lock_guard<std::mutex> guard(pass.lock);
    pass.abandoned = true;
    pass.moved.notify_all();
}
