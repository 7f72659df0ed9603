// The pak set: checking the nine paks and copying them into the output tree.
#pragma once

#include "app/console.h"
#include "app/files.h"
#include "app/run.h"
#include "paks/sha256.h"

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
// ZIP archive; otherwise the run ends through fail. Prints a warning for an
// unexpected size of pak0.pk3 and for unexpected entry counts.
void check_pak_set(const char* data_dir, PakPaths pak_paths);

// Creates out_dir, out_dir/baseq3 and out_dir/baseq3/music, and gives the last
// two paths (PATH_SIZE bytes each); ends the run when the music folder is not
// there afterwards. Holds the lock file out_dir/baseq3.lock from before the
// first folder inside out_dir to the end of the run, and ends the run at once
// when another run holds it; a folder that cannot be written needs no lock.
void prepare_output(const char* out_dir, char* baseq3_dir, char* music_dir);

// Copies the nine paks to baseq3_dir/pak<n>.pk3, keeping a destination that
// already has its source's size, and adds the source sizes to the totals. A
// copy that cannot be made completely ends the run through fail. A copied pak
// of its release file's size whose SHA-256 is another gets a warning after its
// copying line; a kept pak is not read.
void copy_paks(const PakPaths pak_paths, const char* baseq3_dir, RunTotals* totals);
