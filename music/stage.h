// What the files of the music stage share: the tracks' jobs and the worker
// pool that makes them. Not for the rest of the tool, which has music.h.
//
//   music_stage.cpp  the stage as the run sees it: the plan, the order of
//                    the tracks, the console text and the totals
//   worker_pool.cpp  the workers, their queue, their priorities, and how
//                    the main thread waits for a track
//   track_job.cpp    one track from its entry to its MP3
//   behind_pass.cpp  the largest track, encoded as the pass brings its
//                    entry, and the worker that checks that entry
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "music/music.h"

// How far a track has come, as the main thread waits for it.
enum class Stage {
    waiting,    // not known yet whether its entry can be read
    announced,  // known: `unreadable` tells; if it can be read, it is being encoded
    held,       // encoded into its ".part" file, which waits in `held_file` for the main thread
    done,       // made, or skipped with `reason`, or its pak changed
};

struct TrackJob {
    // Fixed on the main thread before any worker starts.
    const MusicTrack* track;
    char mp3_name[80];
    char mp3_path[PATH_SIZE];
    bool path_fits;    // false: the music folder's path leaves no room for the name
    bool kept;         // an MP3 was there before the run
    bool shares_name;  // an earlier track of the run has the same MP3 name
    bool has_entry;    // its pak's directory tells where its entry lies
    PakEntry entry;
    // The bytes of its pak that reading its entry takes, asked of the pass;
    // a worker reads them once the pass has. (0, 0): not asked.
    uint64_t span_first;
    uint64_t span_end;
    // Set by the main thread before it queues the track: it takes the
    // encoder less than SHORT_TRACK of the time of the longest, and so has
    // time to spare.
    bool short_track;
    // Written by the worker that takes the track, before it moves `stage` on
    // (with the pool's lock); read by the main thread once wait_for_track has seen
    // that stage.
    bool unreadable;     // its entry cannot be read; before Stage::announced
    const char* reason;  // why it was skipped, null once made; before Stage::done
    char reason_text[REASON_SIZE + 128];  // a reason that names the system's words
    // The track's ".part" file, written and still open, from Stage::held
    // on: its worker has left it to the main thread, which alone flushes,
    // names or removes it.
    FILE* held_file;
    // With the pool's lock.
    Stage stage;
    bool behind_pass;  // encoded as the pass brings its entry (behind_pass.cpp)
    bool checking;     // a worker other than its own reads its entry through
};

// The jobs, in catalogue order, and the pool of workers that makes them.
struct MusicWork {
    // Fixed on the main thread before any worker starts.
    const char (*pak_paths)[PATH_SIZE];
    TrackJob jobs[MAX_TRACKS];
    int job_count;
    int planned;  // the workers that the stage starts, as far as the system lets it
    int while_copying;  // of those, the workers that run while the paks are copied
    int first;    // the job encoded as the pass brings it; -1: none
    // The main thread's alone.
    int started;     // workers started; 0: the main thread makes the tracks
    bool held_back;  // the last planned worker waits for the copy to be through
    // The run is ending before the stage is through: every worker leaves its
    // track within a block. Set by the main thread, read by every worker.
    std::atomic<bool> abandon;

    // Guards every field below and each job's `stage`, `behind_pass` and
    // `checking`.
    std::mutex lock;
    // Tells idle workers that a job was queued, that the first track wants
    // its checker, or that the queue closes: a queued job wakes one, the
    // others every worker.
    std::condition_variable job_queued;
    // Tells the main thread that the track it waits for moved on, or that a
    // worker ended.
    std::condition_variable stage_changed;
    int queue[MAX_TRACKS];  // the jobs in the order that the workers take them
    int queued;
    int taken;
    bool closing;             // no more jobs come
    // A made track waits at Stage::held, not yet flushed to the disk, until
    // the main thread is through with the copy; set from the start of the
    // stage until then.
    bool hold_made;
    const TrackJob* awaited;  // the track the main thread waits for, if any
    int running;              // workers not yet through
};

extern MusicWork work;

// worker_pool.cpp
void start_workers(int count);
void start_last_worker();
void enqueue(int index);
void set_stage(TrackJob* job, Stage stage);
void announce(TrackJob* job, bool unreadable);
Stage wait_for_track(const TrackJob* job, Stage stage);
bool hold_made_track(TrackJob* job, FILE* written);
void stop_holding_made_tracks();
void end_workers();
void abandon_music();

// track_job.cpp
bool part_path_of(const TrackJob* job, char* part_path);
const char* parse_wav_entry(PakEntryReader* reader, uint64_t image_size, WavFormat* format);
bool extract_track(TrackJob* job, unsigned char** image, size_t* size, uint64_t* unheld_size);
void encode_extracted(TrackJob* job, unsigned char* image, size_t size, uint64_t unheld_size);
void finish_part(TrackJob* job, const char* part_path, bool part_fits, const char* reason, const char* why,
                 FILE* written);
void end_track(TrackJob* job, const char* part_path, bool part_fits, const char* reason, const char* why,
               FILE* written);
void finish_held_track(TrackJob* job);
void run_job(TrackJob* job);

// behind_pass.cpp
bool encode_behind_pass(TrackJob* job);
void check_behind_pass(TrackJob* job);
