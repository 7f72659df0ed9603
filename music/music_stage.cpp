// The music stage as the run sees it. The tracks are encoded on every
// processor, from the moment the output folders exist and while the paks are
// copied, but the console reads as if they were made one after another after
// the copy: the main thread prints each track's lines in catalogue order,
// waiting for that track where it has to, while the workers go on with the
// others. The tracks that take the encoder longest go first, so that no long
// track starts last and keeps the run waiting alone.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/threads.h"
#include "music/stage.h"
#include "paks/pak_pass.h"

namespace {

// The catalogue lives for the whole run, like the other fixed buffers.
MusicTracks music_tracks;

// The tracks that the workers may take as soon as their turn comes: a track
// that shares its MP3 name waits for its own turn in catalogue order.
bool to_queue(const TrackJob* job) {
    return !job->kept && !job->shares_name;
}

void plan_jobs(const char* music_dir) {
    work.job_count = music_tracks.count;
    work.first = -1;
    for (int i = 0; i < music_tracks.count; i++) {
        TrackJob* job = &work.jobs[i];
        const MusicTrack* track = &music_tracks.tracks[i];
        job->track = track;
        snprintf(job->mp3_name, sizeof(job->mp3_name), "%.60s.mp3", track->name);
        // A name that Windows cannot hold as a plain file (a device, a stream)
        // is no path of ours on either system, like one that had to be cut.
        job->path_fits = join_path(job->mp3_path, music_dir, job->mp3_name) && is_plain_file_name(job->mp3_name);
        job->shares_name = false;
        for (int j = 0; j < i; j++) {
            if (same_file_name(work.jobs[j].mp3_name, job->mp3_name)) job->shares_name = true;
        }
        // A track that shares its MP3 with an earlier one waits for its turn:
        // it is kept if the earlier one made the file, made if it did not.
        job->kept = !job->shares_name && job->path_fits && file_size(job->mp3_path) > 0;
        const PakArchive* archive = run_pak_archive(track->pak);
        job->has_entry = !job->kept && archive && pak_entry(archive, track->entry, &job->entry);
        job->span_first = job->span_end = 0;
        job->stage = Stage::waiting;
        job->held_file = nullptr;
        job->behind_pass = job->checking = job->unreadable = job->short_track = false;
        job->reason = nullptr;
    }
}

// Asks the pass to read the entries of the tracks to be made before anything
// else: the largest first, so that its encoding starts at once; then, pak by
// pak, the stretch that holds all of them, so that every other track can
// start once it is read. In the largest track's pak the pass goes on from
// that entry to the stretch's end and only then reads the part before it:
// on a hard disk one jump back, where reading the stretch from its start
// would jump back to it and then again over the largest entry. The largest
// declared size is known from the directory alone; which track takes longest
// needs its WAV header, which comes with the stretch (queue_music).
void ask_for_entries() {
    uint64_t hull_first[PAK_COUNT], hull_end[PAK_COUNT];
    for (int n = 0; n < PAK_COUNT; n++) hull_first[n] = hull_end[n] = 0;
    for (int i = 0; i < work.job_count; i++) {
        TrackJob* job = &work.jobs[i];
        if (!job->has_entry) continue;
        const int n = job->track->pak;
        pak_entry_span(&job->entry, static_cast<uint64_t>(run_pak_size(n)), &job->span_first, &job->span_end);
        if (job->span_end <= job->span_first) continue;
        if (hull_end[n] <= hull_first[n] || job->span_first < hull_first[n]) hull_first[n] = job->span_first;
        if (job->span_end > hull_end[n]) hull_end[n] = job->span_end;
        // Largest first; tracks of the same size in catalogue order, so that
        // runs over the same paks go the same way.
        if (to_queue(job) && (work.first < 0 || job->entry.declared_size > work.jobs[work.first].entry.declared_size)) {
            work.first = i;
        }
    }
    int first_pak = -1;
    if (work.first >= 0) {
        const TrackJob* first = &work.jobs[work.first];
        first_pak = first->track->pak;
        ask_to_read_first(first_pak, first->span_first, hull_end[first_pak]);
        // Every span that starts before the largest entry, whole: a span
        // reaches past its entry's data into the next (pak_entry_span).
        uint64_t before_end = hull_first[first_pak];
        for (int i = 0; i < work.job_count; i++) {
            const TrackJob* job = &work.jobs[i];
            if (job->has_entry && job->track->pak == first_pak && job->span_first < first->span_first &&
                job->span_end > before_end) {
                before_end = job->span_end;
            }
        }
        if (before_end > hull_first[first_pak]) ask_to_read_first(first_pak, hull_first[first_pak], before_end);
    }
    for (int n = 0; n < PAK_COUNT; n++) {
        if (n != first_pak && hull_end[n] > hull_first[n]) ask_to_read_first(n, hull_first[n], hull_end[n]);
    }
}

// How long the encoder takes over the track, as the frames that it makes:
// it works at 22050 Hz stereo whatever it is given, so an 11025 Hz track
// costs as much as one of the same length at 22050 Hz, with half the bytes
// per second. From the WAV header at the head of the entry, read from the
// cache; an entry whose header lies beyond its head counts as a 22050 Hz
// stereo image of its size, and one that is no WAV image as nothing.
double expected_frames(const TrackJob* job) {
    enum { HEAD = 4096 };
    const int n = job->track->pak;
    PakEntryReader reader;
    unsigned char head[HEAD];
    size_t got = 0;
    if (pak_open_entry(&reader, run_pak_file(n), static_cast<uint64_t>(run_pak_size(n)), &job->entry)) {
        for (int64_t read = 1; read > 0 && got < sizeof(head); got += static_cast<size_t>(read > 0 ? read : 0)) {
            read = pak_read_entry(&reader, head + got, sizeof(head) - got);
        }
    }
    pak_close_entry(&reader);
    WavFormat format;
    const char* reason = parse_wav_head(head, got, job->entry.declared_size, &format);
    if (!reason) return static_cast<double>(format.frame_count) * 22050.0 / format.sample_rate;
    if (got < sizeof(head) || !is_wav_head(head, got)) return 0;
    return static_cast<double>(job->entry.declared_size) / 4;
}

void count_mp3(RunTotals* totals, int64_t size) {
    totals->mp3_count++;
    totals->mp3_bytes += static_cast<double>(size);
}

}  // namespace

void start_music(const PakPaths pak_paths, const char* music_dir) {
    collect_music(pak_paths, &music_tracks);
    if (music_tracks.count == 0) return;
    work.pak_paths = pak_paths;
    plan_jobs(music_dir);

    int to_encode = 0;
    for (int i = 0; i < work.job_count; i++) {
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
    ask_for_entries();
    if (work.first >= 0) enqueue(work.first);
    work.planned = workers;
    work.while_copying = while_copying;
    work.hold_made = true;
    // Two to begin with: the largest track's encoder and the worker that
    // checks its entry. The others start once the tracks are queued, while
    // the read-ahead reads, so that the pass's first read does not wait for
    // them: under Wine each start of a thread takes about a millisecond.
    start_workers(while_copying < 2 ? while_copying : 2);
    if (work.started > 0) on_finish(abandon_music);
}

// A track that takes the encoder less than this share of the longest's time
// ends well before the run does, whenever it starts.
const double SHORT_TRACK = 0.75;

void queue_music() {
    if (work.started == 0) return;
    int order[MAX_TRACKS];
    double frames[MAX_TRACKS];
    int count = 0;
    double longest = 0;
    for (int i = 0; i < work.job_count; i++) {
        const TrackJob* job = &work.jobs[i];
        if (!to_queue(job)) continue;
        frames[i] = job->has_entry ? expected_frames(job) : 0;
        if (frames[i] > longest) longest = frames[i];
        if (i == work.first) continue;
        // Longest first; tracks of the same length in catalogue order.
        int at = count++;
        for (; at > 0 && frames[i] > frames[order[at - 1]]; at--) order[at] = order[at - 1];
        order[at] = i;
    }
    for (int k = 0; k < count; k++) {
        work.jobs[order[k]].short_track = frames[order[k]] < SHORT_TRACK * longest;
        enqueue(order[k]);
    }
    start_workers(work.while_copying);
}

void make_music(RunTotals* totals) {
    print("\nMaking the MP3 music (LAME, 22050 Hz stereo, 96 kbit/s)\n");
    if (music_tracks.count == 0) {
        print("Warning: no music/*.wav in the paks.\n");
        return;
    }
    bool threaded = work.started > 0;
    // The copy is through: the tracks made meanwhile get their names now,
    // each as its turn comes below, and every other one as it is made.
    stop_holding_made_tracks();
    if (threaded) start_last_worker();
    for (int i = 0; i < work.job_count; i++) {
        if (stop_requested()) stop_run();
        TrackJob* job = &work.jobs[i];
        const int n = job->track->pak;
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
        uint64_t unheld_size = 0;
        if (threaded) {
            // Only a track that waited for its turn is not queued yet.
            if (job->shares_name) enqueue(i);
            wait_for_track(job, Stage::announced);
        } else {
            job->unreadable = !extract_track(job, &image, &size, &unheld_size);
        }
        // What a track read of a pak that changed meanwhile says nothing of the pak.
        if (run_pak_changed(n)) fail_changed_pak(n);
        if (job->unreadable) {
            print("  skipped  %s: cannot read it from pak%d.pk3\n",
                  shown_name(job->track->name, shown, sizeof(shown)), n);
            continue;
        }
        print("  encoding music/%s ...", mp3_name);
        flush_output();
        if (threaded) {
            if (wait_for_track(job, Stage::held) == Stage::held) finish_held_track(job);
        } else {
            encode_extracted(job, image, size, unheld_size);
        }
        // A track that a stop cut short has removed what it wrote.
        if (stop_requested()) stop_run();
        if (run_pak_changed(n)) fail_changed_pak(n);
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
