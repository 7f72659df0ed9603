// The run's pass over the paks. On a hard disk every jump of the head costs
// a seek, so each pak is read once, front to back, in large requests, and
// nothing else reads it from the disk: every other reader waits until the
// pass has brought the bytes it needs into the system's cache, and takes them
// from there (wait_for_pass).
//
// The pass reads in two phases, each a call of the run sequence:
// 1. read_asked_ranges reads what the stages asked to have first
//    (ask_to_read_first), in the order asked: the entries whose work must
//    not wait for the copy to come to them.
// 2. The read-ahead (start_read_ahead) reads each pak to be copied from its
//    start to its end, around what the first phase read, at most READ_AHEAD
//    bytes beyond what the copy has taken; the copy follows it through the
//    cache (wait_for_read_ahead, note_copied), so that the disk goes on
//    reading while the copy takes in bytes that the cache holds, or flushes
//    a finished pak.
// The pass reads the run's open paks (paks.h).
#pragma once

#include <cstdint>

#include "paks/paks.h"

enum { MAX_ASKED_RANGES = 16, READ_AHEAD = 64 << 20 };

// Asks the pass to read bytes [first, end) of pak n in its first phase,
// after the ranges asked before. Ranges may overlap; what is read twice comes
// from the cache the second time. False when MAX_ASKED_RANGES are asked
// already: those bytes come with the copy. Main thread, before
// read_asked_ranges.
bool ask_to_read_first(int n, uint64_t first, uint64_t end);

// Reads the asked ranges in turn, each front to back, and after every block
// tells `progress` how many of all their bytes are read. A range that cannot
// be read is left to the copy, whose error is the pak's. Main thread; a stop
// ends the run here.
void read_asked_ranges(void (*progress)(uint64_t done, uint64_t total));

// Starts the read-ahead on a thread of its own, over the paks to be copied
// (`to_copy`), one after another. It may be started before the first phase:
// it reads from the moment that read_asked_ranges is through, while the main
// thread goes on to its next step. It ends at the end of the last pak, at
// the first read that fails (leaving the rest to the copy), or at
// end_read_ahead. False when no thread could be started: the copy reads by
// itself. Main thread.
bool start_read_ahead(const bool to_copy[PAK_COUNT]);

// Waits until bytes [first, end) of pak n are in the cache, or the
// read-ahead is over for them; then the copy reads them. Main thread; a stop
// ends the run here.
void wait_for_read_ahead(int n, uint64_t first, uint64_t end);

// Ends the read-ahead wherever it stands and waits until its thread is
// through, unless the user stopped the run: a read that a failing disk holds
// is not waited for. Once it has ended, it does nothing. Main thread.
void end_read_ahead();

// The copy of pak n has taken its first `bytes`.
void note_copied(int n, uint64_t bytes);

// The pass is done with pak n (it was copied, or kept): anything in it may
// now be read from the disk.
void pass_done_with(int n);

// Waits until the pass has read bytes [first, end) of pak n, or is done with
// it. False when the pass was abandoned meanwhile: the run is ending.
bool wait_for_pass(int n, uint64_t first, uint64_t end);

// The run is ending: every wait_for_pass returns false, now and later.
void abandon_pass();
