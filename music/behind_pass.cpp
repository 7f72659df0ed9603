// The largest track, encoded as the pass brings its entry. The run waits for
// its longest track, so the first worker takes the largest and starts on it
// as soon as the head of its entry is read: its reader waits for the pass
// before every read, and its samples go to the encoder as they come in,
// rather than once the whole entry is read and inflated. Another worker
// checks the entry meanwhile (check_behind_pass), from the cache once the pass
// has read it all, so that the track is announced as soon as its entry is
// known to be intact, not once its encoding is through; the encoder's own
// reading of the entry to its end tells as well, and whichever of the two
// knows first announces the track.
#include <cstdio>
#include <cstdlib>

#include "music/stage.h"
#include "paks/pak_pass.h"

// False, with nothing done, when the entry's head is no WAV image's: the
// track is then made the usual way.
bool encode_behind_pass(TrackJob* job) {
    const int n = job->track->pak;
    char part_path[PATH_SIZE];
    if (!job->has_entry || !part_path_of(job, part_path)) return false;
    PakEntryReader reader;
    if (!pak_open_entry(&reader, run_pak_file(n), static_cast<uint64_t>(run_pak_size(n)), &job->entry,
                        wait_for_pass, n)) {
        return false;
    }
    WavFormat format;
    if (parse_wav_entry(&reader, job->entry.declared_size, &format) != nullptr) {
        pak_close_entry(&reader);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(work.lock);
        job->behind_pass = true;
        work.job_queued.notify_all();
    }
    char why[REASON_SIZE];
    FILE* written = nullptr;
    const char* reason = encode_track(nullptr, &format, part_path, &work.abandon, why, &reader, &written);
    if (reason == abandoned_track) {
        pak_close_entry(&reader);
        end_track(job, part_path, true, reason, why, nullptr);
        return true;
    }
    // The rest of the entry, after the samples, is read through too: only
    // its end tells whether the entry is intact.
    unsigned char rest[4096];
    int64_t more;
    while ((more = pak_read_entry(&reader, rest, sizeof(rest))) > 0) {
    }
    const bool intact = more == 0;
    pak_close_entry(&reader);
    announce(job, !intact);
    if (intact && !job->unreadable) {
        end_track(job, part_path, true, reason, why, written);
        return true;
    }
    if (written) fclose(written);
    if (reason != mp3_not_created) remove_file(part_path);
    // Announced as being encoded, on the check's word: it ends as skipped.
    snprintf(job->reason_text, sizeof(job->reason_text), "cannot read it from pak%d.pk3", n);
    job->reason = job->reason_text;
    set_stage(job, Stage::done);
    return true;
}

void check_behind_pass(TrackJob* job) {
    const int n = job->track->pak;
    unsigned char* head = nullptr;
    size_t size = 0;
    bool intact = wait_for_pass(n, job->span_first, job->span_end) &&
                  pak_extract_entry_head(run_pak_file(n), static_cast<uint64_t>(run_pak_size(n)), &job->entry, 12,
                                         &head, &size);
    if (intact) pak_release_image(head);
    announce(job, !intact);
}
