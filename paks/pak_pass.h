// The run's one pass over each pak. On a hard disk every jump of the head
// costs a seek, so the paks are read once, front to back, in large requests,
// and nothing else reads them from the disk: the music tracks are taken
// through the system's cache right behind the pass. The stretches that hold
// the tracks are read first, so that the encoding starts at once; then a
// read-ahead reads each pak from its start, skipping those stretches, and
// the copy follows it through the cache.
#pragma once

#include <cstdint>

#include "paks/paks.h"
#include "paks/zip_archive.h"

// The run's archive of pak n at `path`, opened at the first call and kept
// for the run, so that its central directory is read once; null when it
// does not open. Any thread may read through it once it is open.
PakArchive* run_pak(int n, const char* path);

// After run_pak gave null for pak n: true when the system refused to read it
// (a failing disk, a drive that dropped out), rather than its bytes being no
// ZIP archive; `reason` (REASON_SIZE bytes) then holds the system's words,
// empty when it gave none.
bool run_pak_unreadable(int n, char* reason);

// Closes the run's archives: the next run_pak opens its pak afresh. Only
// while no thread reads through them.
void close_run_paks();

// Adds bytes [first, end) of pak n to the stretch that the pass reads before
// the copy. Only before read_music_stretches.
void plan_music_stretch(int n, uint64_t first, uint64_t end);

// The entry that the pass reads before the stretches, bytes [first, end) of
// pak n: the track encoded first, the largest, so that it starts at once
// rather than after the stretch it lies in. One seek on a hard disk.
// Only before read_music_stretches; a later call replaces an earlier one.
void plan_first_span(int n, uint64_t first, uint64_t end);

// Reads the planned stretches, pak by pak, front to back; the run ends with
// the user's stop. A stretch that cannot be read is left to the copy, whose
// error is the pak's.
void read_music_stretches(const PakPaths pak_paths);

// Starts the read-ahead: a thread that reads the paks to be copied
// (`to_copy`), one after another from their starts, into the system's
// cache, skipping the stretch that the pass has read already, and never
// more than READ_AHEAD bytes beyond what the copy has taken. The copy takes
// its blocks from the cache behind it (wait_for_read_ahead), so that the disk
// goes on while the copy takes in a stretch that the cache holds, or flushes
// a finished pak. The read-ahead ends at a stop, at the end of the last pak,
// or at the first read that fails, leaving the rest to the copy. False when
// no thread could be started: the copy reads by itself.
enum { READ_AHEAD = 64 << 20 };
bool start_read_ahead(const PakPaths pak_paths, const bool to_copy[PAK_COUNT]);

// Waits until bytes [first, end) of pak n are in the cache, or the
// read-ahead is over; then the copy reads them.
void wait_for_read_ahead(int n, uint64_t first, uint64_t end);

// Ends the read-ahead, wherever it stands, and waits for its thread. Once
// it has ended, it does nothing.
void end_read_ahead();

// The copy of pak n has read its first `bytes`.
void pass_reached(int n, uint64_t bytes);

// Pak n is read no further by the pass (it was copied, or kept): anything in
// it may now be read from the disk.
void pass_over(int n);

// Waits until the pass has read bytes [first, end) of pak n, or is over for
// it. False when the pass was abandoned meanwhile: the run is ending.
bool wait_for_pass(int n, uint64_t first, uint64_t end);

// The run is ending: every wait_for_pass returns false, now and later.
void abandon_pass();
