// The pak set: checking the nine paks and copying them into the output tree.
#pragma once

#include "app/console.h"
#include "app/run.h"

enum { PAK_COUNT = 9 };

// Index = pak number; each the path of that pak as it is named in the data
// folder ("pak3.pk3" or "PAK3.PK3").
typedef char PakPaths[PAK_COUNT][PATH_SIZE];

// Fills `pak_paths` from `data_dir` and returns only when all nine paks are
// there, pak0.pk3 is large enough for the full game and every pak opens as a
// ZIP archive; otherwise the run ends through fail. Prints a warning for an
// unexpected size of pak0.pk3 and for unexpected entry counts.
void check_pak_set(const char* data_dir, PakPaths pak_paths);

// Creates out_dir, out_dir/baseq3 and out_dir/baseq3/music, and gives the last
// two paths (PATH_SIZE bytes each); ends the run when the music folder is not
// there afterwards. Holds the lock file out_dir/baseq3.lock from before the
// first folder inside out_dir to the end of the run, and ends the run at once
// when another run holds it.
void prepare_output(const char* out_dir, char* baseq3_dir, char* music_dir);

// Copies the nine paks to baseq3_dir/pak<n>.pk3, keeping a destination that
// already has its source's size, and adds the source sizes to the totals. A
// copy that cannot be made completely ends the run through fail.
void copy_paks(const PakPaths pak_paths, const char* baseq3_dir, RunTotals* totals);
