#include "paks/pak_pass.h"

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
// planned stretch from its first byte up to `stretch_read`, and the copy's
// first `copied` bytes.
struct PakReach {
    uint64_t span_first;
    uint64_t span_end;
    uint64_t span_read;
    uint64_t stretch_first;
    uint64_t stretch_end;
    uint64_t stretch_read;
    uint64_t copied;
    bool over;
};

struct Pass {
    PakReach paks[PAK_COUNT];
    bool abandoned;
    std::mutex lock;
    std::condition_variable moved;
};

Pass pass;

const size_t STRETCH_BLOCK = 1048576;

// What the stretches are read into: the reading is what counts, for the
// system's cache keeps the bytes for the tracks.
unsigned char stretch_buffer[STRETCH_BLOCK];

bool covered(const PakReach& reach, uint64_t first, uint64_t end) {
    if (reach.over || end <= reach.copied) return true;
    if (first >= reach.span_first && end <= reach.span_read) return true;
    return first >= reach.stretch_first && end <= reach.stretch_read;
}

// Reads bytes [first, end) of `file` in large blocks, noting how far it has
// come in `read`. False when a read fails or comes back short.
bool read_span(FILE* file, uint64_t first, uint64_t end, uint64_t PakReach::*read, int n) {
    if (!seek_file(file, static_cast<int64_t>(first))) return false;
    for (uint64_t at = first; at < end;) {
        if (stop_requested()) {
            fclose(file);
            stop_run();
        }
        size_t want = end - at < STRETCH_BLOCK ? static_cast<size_t>(end - at) : STRETCH_BLOCK;
        size_t got = fread(stretch_buffer, 1, want, file);
        if (got == 0) return false;
        at += got;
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
    FILE* file = open_to_read_in_order(path);
    if (!file) return;
    setvbuf(file, nullptr, _IONBF, 0);
    read_span(file, from, to, read, n);
    fclose(file);
}

void read_music_stretches(const PakPaths pak_paths) {
    for (int n = 0; n < PAK_COUNT; n++) {
        read_planned(pak_paths[n], n, &PakReach::span_first, &PakReach::span_end, &PakReach::span_read);
    }
    for (int n = 0; n < PAK_COUNT; n++) {
        read_planned(pak_paths[n], n, &PakReach::stretch_first, &PakReach::stretch_end, &PakReach::stretch_read);
    }
}

void read_ahead_while(const char* const* paths, int count, bool (*goes_on)()) {
    uint64_t read = 0;
    for (int k = 0; k < count; k++) {
        FILE* file = open_to_read_in_order(paths[k]);
        if (!file) return;
        setvbuf(file, nullptr, _IONBF, 0);
        size_t got = 1;
        while (got > 0 && read < READ_AHEAD) {
            if (!goes_on() || stop_requested()) {
                fclose(file);
                return;
            }
            got = fread(stretch_buffer, 1, STRETCH_BLOCK, file);
            read += got;
        }
        bool failed = ferror(file) != 0;
        fclose(file);
        if (failed || read >= READ_AHEAD) return;
    }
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
