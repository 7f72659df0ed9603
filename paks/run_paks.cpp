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
