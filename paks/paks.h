// The pak set: the run's nine paks, checking them, and copying them into the
// output tree.
#pragma once

#include <cstdint>

#include "app/console.h"
#include "app/files.h"
#include "app/run.h"
#include "paks/sha256.h"
#include "paks/zip_archive.h"

enum { PAK_COUNT = 9 };

// Index = pak number; each the path of that pak as it is named in the data
// folder ("pak3.pk3" or "PAK3.PK3").
typedef char PakPaths[PAK_COUNT][PATH_SIZE];

// What pak n of the 1.32 point release is, byte for byte.
struct ReleaseFile {
    int64_t size;
    const char* sha256;  // lower-case hex, as sha256sum prints it
};

// The nine files of the release, by pak number.
extern const ReleaseFile release_files[PAK_COUNT];

// True when pak n, of `size` bytes with the SHA-256 `digest`, has the size of
// the table's file n but other content. A pak of another size gets false: the
// warnings of check_pak_set already speak for it.
bool differs_from_release(int n, int64_t size, const unsigned char digest[SHA256_SIZE],
                          const ReleaseFile table[PAK_COUNT] = release_files);

// Fills `pak_paths` from `data_dir` and returns only when all nine paks are
// there, pak0.pk3 is large enough for the full game and every pak opens as a
// ZIP archive; otherwise the run ends through fail. Opens each pak for the
// run (open_run_pak) and reads its central directory, looking for a stop
// between them. Prints a warning for an unexpected size of pak0.pk3 and for
// unexpected entry counts. Main thread.
void check_pak_set(const char* data_dir, PakPaths pak_paths);

// The run's paks. Each is opened once, by the check, and every reader of the
// run (the check, the pass, the copy and the stages after them) reads that
// one open file: a file that another program puts in its place meanwhile
// changes nothing that the run reads, and a file that another program writes
// into is told by its stamp. Opened and closed on the main thread before and
// after the threads that read them; read by any thread in between.

// Opens pak n at `path` for the run, stamps it and reads its central
// directory. False when it is no readable ZIP archive, or when the system
// cannot read it at all (a failing disk, a drive that dropped out, on
// Windows a file that another program holds for writing), which
// `unreadable` tells apart; `reason` (REASON_SIZE bytes) then holds the
// system's words, empty when it gave none.
bool open_run_pak(int n, const char* path, bool* unreadable, char* reason);

// Pak n as open_run_pak opened it: its path, its open file, its size when it
// was opened, and its directory (null when it is not open).
const char* run_pak_path(int n);
const InputFile* run_pak_file(int n);
int64_t run_pak_size(int n);
const PakArchive* run_pak_archive(int n);

// True when pak n no longer has the size and the time of its last change
// that it had when it was opened: another program wrote into it while the
// run read it, and what the run made of it may be torn. False when the
// system cannot say.
bool run_pak_changed(int n);

// Ends the run: pak n changed while it was read. Main thread.
[[noreturn]] void fail_changed_pak(int n);

// Closes the nine paks. Only while no thread reads them.
void close_run_paks();

// The copy, in two calls around the pass's first reads (pak_pass.h):
// begin_copy prints the stage's heading and the line of the first pak, kept
// or copying, which shows how far the run has come while the pass reads what
// it was asked to read first (show_copy_progress) and then while that pak is
// copied; it starts the read-ahead, which reads on from the end of those
// first reads. copy_paks then reads each pak to be copied front to back,
// through the read-ahead, and copies it to baseq3_dir/pak<n>.pk3, keeping a
// destination that already has the size that the check found, and adds the
// sizes to the totals. A copy that cannot be made completely, or of a pak
// that changed, ends the run through fail. A copied pak of its release
// file's size whose SHA-256 is another gets a warning after its copying
// line; a kept pak is not read. Main thread.
void begin_copy(const char* baseq3_dir);
void show_copy_progress(uint64_t done, uint64_t total);
void copy_paks(const char* baseq3_dir, RunTotals* totals);
