// The run's nine paks: each opened once and read through that one file.
#include <cerrno>
#include <cstdio>

#include "paks/paks.h"

namespace {

// Written by the main thread while no other thread runs (open_run_pak,
// close_run_paks); only read in between, by any thread.
struct RunPak {
    char path[PATH_SIZE];
    InputFile file;    // handle -1: not open
    FileStamp stamp;   // as it was opened
    PakArchive archive;
};

RunPak run_paks[PAK_COUNT] = {
    {{}, {-1}, {}, {}}, {{}, {-1}, {}, {}}, {{}, {-1}, {}, {}}, {{}, {-1}, {}, {}}, {{}, {-1}, {}, {}},
    {{}, {-1}, {}, {}}, {{}, {-1}, {}, {}}, {{}, {-1}, {}, {}}, {{}, {-1}, {}, {}},
};

// A pak up to this size is read whole at the check, from its start, rather
// than its central directory alone, which costs the same jump of a hard
// disk's head: the copy then finds all of it in the system's cache, and the
// head does not come back to it. At 12 ms a seek and 150 MB/s, 2 MiB take
// 14 ms to read. The game's paks 1, 3, 5, 7 and 8 are this small.
enum { READ_WHOLE_AT_CHECK = 2 << 20 };
unsigned char check_buffer[1 << 20];

// What fails here is read again by libzip or the copy, which report it.
void read_whole(const InputFile* file, int64_t size) {
    for (int64_t at = 0; at < size;) {
        int64_t got = read_at(file, static_cast<uint64_t>(at), check_buffer, sizeof(check_buffer));
        if (got <= 0) return;
        at += got;
    }
}

void close_run_pak(RunPak* pak) {
    pak_close(&pak->archive);
    close_input_file(&pak->file);
    pak->path[0] = '\0';
}

}  // namespace

bool open_run_pak(int n, const char* path, bool* unreadable, char* reason) {
    RunPak* pak = &run_paks[n];
    close_run_pak(pak);
    *unreadable = false;
    reason[0] = '\0';
    snprintf(pak->path, sizeof(pak->path), "%s", path);
    if (!open_input_file(&pak->file, path) || !stamp_input_file(&pak->file, &pak->stamp)) {
        *unreadable = true;
        failure_reason(errno, reason);
        close_run_pak(pak);
        return false;
    }
    if (pak->stamp.size <= READ_WHOLE_AT_CHECK) read_whole(&pak->file, pak->stamp.size);
    if (!pak_open(&pak->archive, &pak->file, pak->stamp.size)) {
        *unreadable = pak->archive.unreadable;
        snprintf(reason, REASON_SIZE, "%s", pak->archive.unreadable ? pak->archive.reason : "");
        close_run_pak(pak);
        return false;
    }
    return true;
}

const char* run_pak_path(int n) {
    return run_paks[n].path;
}

const InputFile* run_pak_file(int n) {
    return &run_paks[n].file;
}

int64_t run_pak_size(int n) {
    return run_paks[n].stamp.size;
}

const PakArchive* run_pak_archive(int n) {
    return run_paks[n].archive.handle ? &run_paks[n].archive : nullptr;
}

// A file whose stamp cannot be had (a drive that dropped out) tells nothing:
// what its reads gave says the rest.
bool run_pak_changed(int n) {
    FileStamp now;
    const FileStamp& then = run_paks[n].stamp;
    return stamp_input_file(&run_paks[n].file, &now) && (now.size != then.size || now.changed != then.changed);
}

void fail_changed_pak(int n) {
    fail_because("Cannot read %s", run_paks[n].path, "it changed while it was read");
}

void close_run_paks() {
    for (RunPak& pak : run_paks) close_run_pak(&pak);
}
