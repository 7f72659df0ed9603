#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "music/music.h"
#include "paks/pak_pass.h"
#include "paks/zip_archive.h"

// The tracks are encoded on every core, from the moment the output folders
// exist and while the paks are copied, but the console reads as if they were
// made one after another after the copy: the main thread prints each track's
// lines in catalogue order, waiting for that track where it has to, while the
// workers go on with the others. The workers take the tracks of the largest
// WAV images first, as the paks' directories declare them, so that no long
// track starts last and keeps the run waiting alone; nothing is read to
// order them. A worker holds one WAV image at a time; the largest track's
// worker holds none, and encodes it as its bytes come in.

namespace {

enum class Stage { planned, queued, extracted, done };

enum { STOP_LOOK_MS = 100 };

struct TrackJob {
    const MusicTrack* track;
    char mp3_name[80];
    char mp3_path[PATH_SIZE];
    bool path_fits;    // false: the music folder's path leaves no room for the name
    bool kept;         // an MP3 was there before the run
    bool shares_name;  // an earlier track of the run has the same MP3 name
    uint64_t image_size;  // its WAV image's size, as its pak's directory declares it
    // Where its entry lies in the pak, from its local header on: a worker
    // reads it once the pass has (0, 0: from the disk, when it is its turn).
    uint64_t span_first;
    uint64_t span_end;
    // The size of its WAV image when that is too large to hold whole: the
    // worker holds its head, and its samples are read as they are encoded.
    uint64_t streamed_size;
    Stage stage;
    bool streams;        // encoded as the pass brings its entry (encode_behind_pass)
    bool checking;       // another worker reads its entry through (check_streamed)
    bool unreadable;     // its pak or its entry could not be read
    const char* reason;  // why it was skipped; null once made
    char reason_text[REASON_SIZE + 128];  // a reason that names the system's words
};

struct MusicWork {
    const char (*pak_paths)[PATH_SIZE];
    TrackJob jobs[MAX_TRACKS];
    int queue[MAX_TRACKS];
    int queued;
    int taken;
    bool closing;
    std::mutex lock;
    // Each change wakes only a thread that has something to do: a queued
    // track one idle worker, the end of the queue every worker once, and a
    // track's stage the main thread only when that is the track it waits for.
    std::condition_variable job_queued;
    std::condition_variable stage_changed;
    const TrackJob* awaited;      // the track the main thread waits for, if any
    pthread_t workers[MAX_TRACKS];
    int planned;                  // workers that the stage starts, if it can
    int started;                  // workers running; 0: the main thread makes the tracks
    bool held_back;               // the last planned worker waits for the copy to be through
    std::atomic<bool> abandon;    // the run is ending before the stage is through
};

// The catalogue and the jobs live for the whole run, like the other fixed buffers.
MusicTracks music_tracks;
MusicWork work;

// The first track of the queue, the largest, is taken out of its pak alone,
// so that it starts encoding as soon as its entry can be read: the workers
// take turns on a pak's archive, and fifteen that took their tracks out at
// once kept it waiting for theirs. The other tracks, smaller, wait until its
// image is held, or until it is read through an archive of its own. With
// the work's lock.
bool first_is_out() {
    if (work.taken == 0) return true;
    const TrackJob& first = work.jobs[work.queue[0]];
    return first.stage >= Stage::extracted || first.streams;
}

// The first track is encoded behind the pass, not yet announced, and no
// worker has begun to check its entry. With the work's lock.
bool check_wanted() {
    if (work.taken == 0) return false;
    const TrackJob& first = work.jobs[work.queue[0]];
    return first.streams && !first.checking && first.stage < Stage::extracted;
}

void set_stage(TrackJob* job, Stage stage) {
    std::lock_guard<std::mutex> guard(work.lock);
    job->stage = stage;
    if (job == work.awaited) work.stage_changed.notify_one();
    if (work.queued > 0 && job == &work.jobs[work.queue[0]] && stage >= Stage::extracted) {
        work.job_queued.notify_all();
    }
}

// A track that is encoded behind the pass is announced once, by its checker
// or by its worker, whichever knows first whether its entry is intact: as
// being encoded, or as unreadable. With the work's lock.
void announce_once(TrackJob* job, bool unreadable) {
    if (job->stage >= Stage::extracted) return;
    job->unreadable = unreadable;
    job->stage = Stage::extracted;
    if (job == work.awaited) work.stage_changed.notify_one();
}

enum { WAV_ID_SIZE = 12 };

// A WAV image is held whole up to this size, which takes every track of the
// game (the longest, of four minutes at 44.1 kHz stereo, has 42 MB); a larger
// one is read as it is encoded, so that no pak, whatever its entries declare
// or inflate to, costs a worker more than this.
const uint64_t largest_held_image = 64 << 20;

// The head of a larger image that the worker holds: where its chunks before
// the samples must lie.
enum { STREAMED_HEAD_SIZE = 65536 };

// An entry whose first bytes are no WAV file's is still read whole, so that
// a damaged one is told apart as before, but only its head is kept: that is
// all parse_wav needs to refuse it, and a hostile pak that declares or
// inflates to gigabytes costs one block. So does a WAV image too large to
// hold, whose size goes to `streamed_size` (0 for one held whole).
bool extract_entry(const PakArchive* archive, uint64_t entry, unsigned char** image, size_t* size,
                   uint64_t* streamed_size) {
    unsigned char head[WAV_ID_SIZE];
    size_t got = 0;
    uint64_t declared = 0;
    *streamed_size = 0;
    bool no_wav = pak_read_entry_head(archive, entry, head, sizeof(head), &got, &declared) &&
                  got == sizeof(head) && !is_wav_head(head, got);
    if (no_wav) return pak_extract_entry_head(archive, entry, WAV_ID_SIZE, image, size);
    if (declared > largest_held_image) {
        // Read through once, so that a damaged one is told apart as before.
        *streamed_size = declared;
        return pak_extract_entry_head(archive, entry, STREAMED_HEAD_SIZE, image, size);
    }
    return pak_extract_entry(archive, entry, image, size);
}

bool extract_track(TrackJob* job, unsigned char** image, size_t* size) {
    const char* path = work.pak_paths[job->track->pak];
    // The entry's bytes come through the system's cache right behind the
    // pass, so that no second reader moves the disk's head.
    if (job->span_end > 0 && !wait_for_pass(job->track->pak, job->span_first, job->span_end)) {
        job->unreadable = true;
        return false;
    }
    const PakArchive* shared = run_pak(job->track->pak, path);
    bool extracted = shared && extract_entry(shared, job->track->entry, image, size, &job->streamed_size);
    if (!extracted) {
        // A read that failed leaves the shared archive unable to read at
        // all: an archive of its own gives the track the chance that it has
        // alone.
        PakArchive archive = {};
        extracted = pak_open(&archive, path) &&
                    extract_entry(&archive, job->track->entry, image, size, &job->streamed_size);
        pak_close(&archive);
    }
    job->unreadable = !extracted;
    return extracted;
}

// Opens a stream of entry `entry` of `archive` that stands at the first
// sample that `format` places. False when it cannot be opened or read that
// far; the stream is then closed.
bool open_samples(const PakArchive* archive, uint64_t entry, const WavFormat* format, PakEntryStream* stream) {
    if (!pak_open_stream(archive, entry, stream)) return false;
    unsigned char skipped[4096];
    for (size_t left = format->data_offset; left > 0;) {
        int64_t n = pak_read_stream(stream, skipped, left < sizeof(skipped) ? left : sizeof(skipped));
        if (n <= 0) {
            pak_close_stream(stream);
            return false;
        }
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Encodes the samples of an image too large to hold as they are read from
// its entry, the second time through it.
const char* encode_streamed(const TrackJob* job, const unsigned char* head, const WavFormat* format,
                            const char* part_path, char* why) {
    const char* path = work.pak_paths[job->track->pak];
    const PakArchive* shared = run_pak(job->track->pak, path);
    PakArchive own = {};
    PakEntryStream stream = {};
    bool opened = shared && open_samples(shared, job->track->entry, format, &stream);
    if (!opened) opened = pak_open(&own, path) && open_samples(&own, job->track->entry, format, &stream);
    const char* reason = opened ? encode_track(head, format, part_path, &work.abandon, why, &stream) : "encoding";
    if (opened) pak_close_stream(&stream);
    pak_close(&own);
    return reason;
}

// Gives the track's ".part" file, encoded with the result `reason` (null:
// made), its MP3 name, or removes what it leaves behind; the track's reason
// is then set. `why` holds the system's words for mp3_not_created.
void finish_part(TrackJob* job, const char* part_path, bool part_fits, const char* reason, const char* why) {
    // Unless the ".part" file could not be made, what stands there is this
    // track's: made now, or left by a run that was cut short.
    bool part_is_ours = reason != mp3_not_created;
    // Only a folder stands where a ".part" file cannot be made anew.
    if (reason == mp3_not_created && is_directory(part_path)) {
        char shown[SHOWN_NAME_SIZE];
        snprintf(job->reason_text, sizeof(job->reason_text), "cannot write music/%s.part (%s)",
                 shown_name(job->mp3_name, shown, sizeof(shown)), why);
        reason = job->reason_text;
    }
    char replace_why[REASON_SIZE];
    if (!reason && !replace_file(part_path, job->mp3_path, replace_why)) {
        snprintf(job->reason_text, sizeof(job->reason_text), "cannot write the MP3 (%s)", replace_why);
        reason = job->reason_text;
    }
    // A path that had to be cut names some other file: leave it alone. An MP3
    // under the track's name is not this track's either, unless it is an
    // empty file, which no run keeps.
    if (reason && part_fits) {
        if (part_is_ours) remove_file(part_path);
        if (file_size(job->mp3_path) == 0) remove_file(job->mp3_path);
    }
    job->reason = reason;
}

// The path of the track's ".part" file, in `part_path` (PATH_SIZE bytes):
// false when it does not fit.
bool part_path_of(const TrackJob* job, char* part_path) {
    return job->path_fits && snprintf(part_path, PATH_SIZE, "%s.part", job->mp3_path) < PATH_SIZE;
}

// Encodes into "<name>.mp3.part" and only then gives the file its MP3 name,
// so that a run that is cut short never leaves a file that later runs keep.
void encode_extracted(TrackJob* job, unsigned char* image, size_t size) {
    char part_path[PATH_SIZE];
    bool part_fits = part_path_of(job, part_path);
    WavFormat format;
    const char* reason = !part_fits            ? "cannot write the MP3"
                         : job->streamed_size ? parse_wav_head(image, size, job->streamed_size, &format)
                                              : parse_wav(image, size, &format);
    char why[REASON_SIZE];
    if (!reason && job->streamed_size) {
        reason = encode_streamed(job, image, &format, part_path, why);
    } else if (!reason) {
        reason = encode_track(image, &format, part_path, &work.abandon, why);
    }
    pak_release_image(image);
    finish_part(job, part_path, part_fits, reason, why);
}

// The largest track is encoded as the pass brings its entry, through an
// archive of its own whose every read waits for the pass: it starts as soon
// as the head of its entry is read, not once the whole entry is read and
// inflated, and takes no turns with the other workers on the pak's shared
// archive. Another worker checks the entry meanwhile (check_streamed) and
// announces the track; its reading the entry through to the end tells as
// well. False, with nothing done, when its head is not one that this way can
// take (no WAV file's, or samples that begin beyond it): the track is then
// made the usual way.
bool encode_behind_pass(TrackJob* job) {
    char part_path[PATH_SIZE];
    const int n = job->track->pak;
    PakArchive own = {};
    if (!part_path_of(job, part_path) || !pak_open(&own, work.pak_paths[n])) return false;
    pak_read_behind(&own, wait_for_pass, n, job->span_end);
    unsigned char* head = static_cast<unsigned char*>(malloc(STREAMED_HEAD_SIZE));
    size_t got = 0;
    uint64_t declared = 0;
    WavFormat format;
    PakEntryStream stream = {};
    bool takes = head && pak_read_entry_head(&own, job->track->entry, head, STREAMED_HEAD_SIZE, &got, &declared) &&
                 !parse_wav_head(head, got, declared, &format) &&
                 open_samples(&own, job->track->entry, &format, &stream);
    if (!takes) {
        free(head);
        pak_close(&own);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(work.lock);
        job->streams = true;
        work.job_queued.notify_all();
    }
    char why[REASON_SIZE];
    const char* reason = encode_track(head, &format, part_path, &work.abandon, why, &stream);
    free(head);
    if (reason == abandoned_track) {
        pak_close_stream(&stream);
        pak_close(&own);
        finish_part(job, part_path, true, reason, why);
        set_stage(job, Stage::done);
        return true;
    }
    // The rest of the entry, after the samples, is read through too: only
    // its end tells whether the entry is intact.
    unsigned char rest[4096];
    int64_t more;
    while ((more = pak_read_stream(&stream, rest, sizeof(rest))) > 0) {
    }
    bool intact = pak_close_stream(&stream) && more == 0;
    pak_close(&own);
    bool unreadable;
    {
        std::lock_guard<std::mutex> guard(work.lock);
        announce_once(job, !intact);
        unreadable = job->unreadable;
    }
    if (intact && !unreadable) {
        finish_part(job, part_path, true, reason, why);
    } else {
        if (reason != mp3_not_created) remove_file(part_path);
        if (!unreadable) {
            // Announced as being encoded, on the check's word: it ends as skipped.
            snprintf(job->reason_text, sizeof(job->reason_text), "cannot read it from pak%d.pk3", n);
            job->reason = job->reason_text;
        }
    }
    set_stage(job, Stage::done);
    return true;
}

// Reads the entry of the track that is encoded behind the pass through once,
// from the cache once the pass has read it all, and announces the track while
// it is encoded, unless its worker was through first.
void check_streamed(TrackJob* job) {
    const int n = job->track->pak;
    bool intact = wait_for_pass(n, job->span_first, job->span_end);
    unsigned char* head = nullptr;
    size_t size = 0;
    if (intact) {
        const PakArchive* shared = run_pak(n, work.pak_paths[n]);
        intact = shared && pak_extract_entry_head(shared, job->track->entry, WAV_ID_SIZE, &head, &size);
        if (!intact) {
            // As in extract_track: an archive of its own after a failed read.
            PakArchive own = {};
            intact = pak_open(&own, work.pak_paths[n]) &&
                     pak_extract_entry_head(&own, job->track->entry, WAV_ID_SIZE, &head, &size);
            pak_close(&own);
        }
    }
    if (intact) pak_release_image(head);
    std::lock_guard<std::mutex> guard(work.lock);
    announce_once(job, !intact);
}

// The first track is encoded behind the pass where another worker can check
// its entry meanwhile; a single worker takes it out first, as every other.
void run_job(TrackJob* job, bool announce, bool first) {
    if (first && work.planned > 1 && job->span_end > 0 && encode_behind_pass(job)) return;
    unsigned char* image = nullptr;
    size_t size = 0;
    if (!extract_track(job, &image, &size)) {
        if (announce) set_stage(job, Stage::done);
        return;
    }
    if (announce) set_stage(job, Stage::extracted);
    encode_extracted(job, image, size);
    if (announce) set_stage(job, Stage::done);
}

// The run waits for the largest track, which the first worker takes: the
// others give way to it, and to the copy, so that it has a processor to
// itself while they share the rest. From its second track on, that worker
// gives way too.
void worker() {
    bool gives_way = false;
    for (;;) {
        TrackJob* job;
        bool first, check;
        {
            std::unique_lock<std::mutex> guard(work.lock);
            work.job_queued.wait(guard, [] {
                return (work.taken < work.queued && first_is_out()) || check_wanted() || work.closing;
            });
            if (work.abandon || stop_requested()) return;
            check = check_wanted();
            if (!check && work.taken == work.queued) return;
            first = !check && work.taken == 0;
            job = check ? &work.jobs[work.queue[0]] : &work.jobs[work.queue[work.taken++]];
            if (check) job->checking = true;
        }
        if (!first && !gives_way) {
            lower_thread_priority();
            gives_way = true;
        }
        if (check) {
            check_streamed(job);
        } else {
            run_job(job, true, first);
        }
    }
}

void* worker_body(void*) {
    worker();
    return nullptr;
}

// pthread_create rather than std::thread, which reports a thread it cannot
// start (a process limit, low memory) with an exception and so ends the
// process without a word: here the stage goes on with the workers it has.
bool start_worker(pthread_t* thread) {
    return pthread_create(thread, nullptr, worker_body, nullptr) == 0;
}

// Lets the workers finish the queue, or leave it when the run is
// abandoned, and waits for all of them.
void end_workers() {
    {
        std::lock_guard<std::mutex> guard(work.lock);
        work.closing = true;
        work.job_queued.notify_all();
    }
    for (int w = 0; w < work.started; w++) pthread_join(work.workers[w], nullptr);
    work.started = 0;
}

// The worker held back while the paks were copied, if some track is
// still to be taken.
void start_last_worker() {
    if (!work.held_back) return;
    work.held_back = false;
    {
        std::lock_guard<std::mutex> guard(work.lock);
        if (work.taken >= work.queued) return;
    }
    if (start_worker(&work.workers[work.started])) work.started++;
}

// A run that ends while tracks are being made, on a fatal error of the copy:
// each worker leaves its track within a block, removing what it had written,
// and all are gone before the process ends, so that nothing is written while
// it exits.
void abandon_music() {
    work.abandon = true;
    abandon_pass();
    end_workers();
}

void enqueue(int index) {
    std::lock_guard<std::mutex> guard(work.lock);
    work.jobs[index].stage = Stage::queued;
    work.queue[work.queued++] = index;
    work.job_queued.notify_one();
}

// A stop handler cannot wake a condition variable: the main thread looks for
// a stop a few times a second while it waits.
void wait_for(const TrackJob* job, Stage stage) {
    std::unique_lock<std::mutex> guard(work.lock);
    work.awaited = job;
    while (!work.stage_changed.wait_for(guard, std::chrono::milliseconds(STOP_LOOK_MS),
                                        [job, stage] { return job->stage >= stage; })) {
        if (stop_requested()) {
            work.awaited = nullptr;
            guard.unlock();
            stop_run();
        }
    }
    work.awaited = nullptr;
}

void count_mp3(RunTotals* totals, int64_t size) {
    totals->mp3_count++;
    totals->mp3_bytes += static_cast<double>(size);
}

void plan_jobs() {
    work.queued = 0;
    work.taken = 0;
    work.closing = false;
    work.awaited = nullptr;
    work.started = 0;
    work.held_back = false;
    work.abandon = false;
    for (int i = 0; i < music_tracks.count; i++) {
        TrackJob* job = &work.jobs[i];
        job->track = &music_tracks.tracks[i];
        job->stage = Stage::planned;
        job->streams = false;
        job->checking = false;
        job->unreadable = false;
        job->streamed_size = 0;
        job->reason = nullptr;
        job->image_size = 0;
        job->span_first = 0;
        job->span_end = 0;
        job->shares_name = false;
        for (int j = 0; j < i; j++) {
            if (same_file_name(work.jobs[j].mp3_name, job->mp3_name)) job->shares_name = true;
        }
        // A track that shares its MP3 with an earlier one waits for its turn:
        // it is kept if the earlier one made the file, made if it did not.
        job->kept = !job->shares_name && job->path_fits && file_size(job->mp3_path) > 0;
    }
}

// The tracks that the workers may take as soon as they start: a track that
// shares its MP3 name waits for its turn in catalogue order.
bool to_queue(const TrackJob* job) {
    return !job->kept && !job->shares_name;
}

// A local header holds at most two fields of 64 KiB after its 30 bytes.
const uint64_t largest_local_header = 30 + 2 * 65535;

// Where each track's entry lies, from its pak's directory, with nothing read
// from the pak; the stretches of the paks that hold them are planned for the
// pass.
void place_tracks() {
    int64_t pak_sizes[PAK_COUNT];
    for (int n = 0; n < PAK_COUNT; n++) pak_sizes[n] = file_size(work.pak_paths[n]);
    for (int i = 0; i < music_tracks.count; i++) {
        TrackJob* job = &work.jobs[i];
        int n = job->track->pak;
        const PakArchive* archive = to_queue(job) ? run_pak(n, work.pak_paths[n]) : nullptr;
        uint64_t header = 0, stored = 0, declared = 0;
        if (!archive || pak_sizes[n] <= 0 ||
            !pak_entry_place(archive, job->track->entry, &header, &stored, &declared)) {
            continue;
        }
        const uint64_t pak_size = static_cast<uint64_t>(pak_sizes[n]);
        if (header >= pak_size) continue;
        uint64_t end = pak_size - header < largest_local_header || pak_size - header - largest_local_header < stored
                           ? pak_size
                           : header + largest_local_header + stored;
        job->span_first = header;
        job->span_end = end;
        job->image_size = declared;
        plan_music_stretch(n, header, end);
    }
}

// Largest first; tracks of the same size in catalogue order, so that runs
// over the same paks go the same way. Where the tracks share one format,
// that is longest first. A size is known before anything of a pak is read;
// a length needs the WAV header, and those reads cost a hard disk a seek
// each before the first track could start.
bool goes_before(int a, int b) {
    if (work.jobs[a].image_size != work.jobs[b].image_size) {
        return work.jobs[a].image_size > work.jobs[b].image_size;
    }
    return a < b;
}

void queue_largest_first() {
    int order[MAX_TRACKS];
    int count = 0;
    for (int i = 0; i < music_tracks.count; i++) {
        if (!to_queue(&work.jobs[i])) continue;
        int at = count++;
        for (; at > 0 && goes_before(i, order[at - 1]); at--) order[at] = order[at - 1];
        order[at] = i;
    }
    for (int k = 0; k < count; k++) enqueue(order[k]);
    // The largest track is read first of all, so that it starts at once.
    for (int k = 0; k < count; k++) {
        const TrackJob* job = &work.jobs[order[k]];
        if (job->span_end > 0) {
            plan_first_span(job->track->pak, job->span_first, job->span_end);
            break;
        }
    }
}

}  // namespace

void start_music(const PakPaths pak_paths, const char* music_dir) {
    collect_music(pak_paths, &music_tracks);
    if (music_tracks.count == 0) return;
    work.pak_paths = pak_paths;
    for (int i = 0; i < music_tracks.count; i++) {
        TrackJob* job = &work.jobs[i];
        snprintf(job->mp3_name, sizeof(job->mp3_name), "%.60s.mp3", music_tracks.tracks[i].name);
        // A name that Windows cannot hold as a plain file (a device, a stream)
        // is no path of ours on either system, like one that had to be cut.
        job->path_fits = join_path(job->mp3_path, music_dir, job->mp3_name) &&
                         is_plain_file_name(job->mp3_name);
    }
    plan_jobs();

    int to_encode = 0;
    for (int i = 0; i < music_tracks.count; i++) {
        if (!work.jobs[i].kept) to_encode++;
    }
    int workers = static_cast<int>(usable_processors());
    // One processor: the tracks are made in the main thread, one at its
    // turn, after the copy.
    if (workers < 2 || to_encode == 0) return;
    // While the paks are copied, the copy keeps a processor busy: one worker
    // fewer, so that the largest track's worker has one to itself even where
    // the system gives no thread way to another (Wine). The last one starts
    // once the copy is through. Two processors keep two workers, so that the
    // encoding, the longer part there, never runs on one.
    int while_copying = workers > 2 ? workers - 1 : workers;
    if (workers > to_encode) workers = to_encode;
    if (while_copying > workers) while_copying = workers;
    place_tracks();
    queue_largest_first();
    work.planned = workers;
    while (work.started < while_copying && start_worker(&work.workers[work.started])) work.started++;
    work.held_back = work.started == while_copying && while_copying < workers;
    if (work.started > 0) on_finish(abandon_music);
}

void make_music(RunTotals* totals) {
    print("\nMaking the MP3 music (LAME, 22050 Hz stereo, 96 kbit/s)\n");
    if (music_tracks.count == 0) {
        print("Warning: no music/*.wav in the paks.\n");
        return;
    }
    bool threaded = work.started > 0;
    if (threaded) start_last_worker();
    for (int i = 0; i < music_tracks.count; i++) {
        if (stop_requested()) stop_run();
        TrackJob* job = &work.jobs[i];
        // The names come from the paks: control bytes in them are shown, not sent.
        char shown[SHOWN_NAME_SIZE];
        const char* mp3_name = shown_name(job->mp3_name, shown, sizeof(shown));
        if (job->kept || (job->shares_name && job->path_fits && file_size(job->mp3_path) > 0)) {
            print("  kept     music/%s\n", mp3_name);
            count_mp3(totals, file_size(job->mp3_path));
            continue;
        }
        unsigned char* image = nullptr;
        size_t size = 0;
        if (threaded) {
            // Only a track that waited for its turn is not queued yet.
            if (job->shares_name) enqueue(i);
            wait_for(job, Stage::extracted);
        } else {
            extract_track(job, &image, &size);
        }
        if (job->unreadable) {
            print("  skipped  %s: cannot read it from pak%d.pk3\n",
                  shown_name(job->track->name, shown, sizeof(shown)), job->track->pak);
            continue;
        }
        print("  encoding music/%s ...", mp3_name);
        flush_output();
        if (threaded) {
            wait_for(job, Stage::done);
        } else {
            encode_extracted(job, image, size);
        }
        // A track that a stop cut short has removed what it wrote.
        if (stop_requested()) stop_run();
        if (job->reason) {
            print(" skipped (%s)\n", job->reason);
            continue;
        }
        // Only a file that stands there is reported made.
        int64_t made = file_size(job->mp3_path);
        if (made < 0) {
            print(" skipped (cannot write the MP3)\n");
            continue;
        }
        print(" %" PRId64 " bytes\n", made);
        count_mp3(totals, made);
    }
    end_workers();
}
