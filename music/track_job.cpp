// One track, from its entry in the pak to its MP3 file. A worker runs it; a
// run on one processor runs the same steps on the main thread.
#include <cstdio>
#include <cstdlib>

#include "music/stage.h"
#include "paks/pak_pass.h"

enum { WAV_ID_SIZE = 12 };

// A WAV image is held whole up to this size, which takes every track of the
// game (the longest, of four minutes at 44.1 kHz stereo, has 42 MB); a larger
// one is read as it is encoded, so that no pak, whatever its entries declare
// or inflate to, costs a worker more than this.
static const uint64_t largest_held_image = 64 << 20;

// Whether the entry's first bytes are a WAV file's: a cheap look before the
// entry is read whole. Nothing is checked beyond those bytes.
static bool looks_like_wav(const InputFile* file, uint64_t pak_size, const PakEntry* entry) {
    PakEntryReader reader;
    unsigned char head[WAV_ID_SIZE];
    size_t got = 0;
    if (pak_open_entry(&reader, file, pak_size, entry)) {
        for (int64_t n = 1; n > 0 && got < sizeof(head); got += static_cast<size_t>(n > 0 ? n : 0)) {
            n = pak_read_entry(&reader, head + got, sizeof(head) - got);
        }
    }
    pak_close_entry(&reader);
    return got < sizeof(head) || is_wav_head(head, got);
}

// Reads the track's entry once the pass has brought it into the system's
// cache, so that no second reader moves the disk's head. An entry whose first
// bytes are no WAV file's is still read whole, so that a damaged one is told
// apart, but only its head is kept: that is all parse_wav needs to refuse
// it, and a hostile pak that declares or inflates to gigabytes costs one
// block. So does a WAV image too large to hold, whose size goes to
// `unheld_size` (0 for one held whole): it is read again as it is encoded.
// Every worker reads its own entry, side by side with the others, through
// the pak's one open file.
bool extract_track(TrackJob* job, unsigned char** image, size_t* size, uint64_t* unheld_size) {
    const int n = job->track->pak;
    *unheld_size = 0;
    if (!job->has_entry) return false;
    if (job->span_end > 0 && !wait_for_pass(n, job->span_first, job->span_end)) return false;
    const InputFile* file = run_pak_file(n);
    const uint64_t pak_size = static_cast<uint64_t>(run_pak_size(n));
    if (!looks_like_wav(file, pak_size, &job->entry)) {
        return pak_extract_entry_head(file, pak_size, &job->entry, WAV_ID_SIZE, image, size);
    }
    if (job->entry.declared_size > largest_held_image) {
        *unheld_size = job->entry.declared_size;
        return pak_extract_entry_head(file, pak_size, &job->entry, WAV_ID_SIZE, image, size);
    }
    return pak_extract_entry(file, pak_size, &job->entry, image, size);
}

// The path of the track's ".part" file, in `part_path` (PATH_SIZE bytes):
// false when it does not fit.
bool part_path_of(const TrackJob* job, char* part_path) {
    return job->path_fits && snprintf(part_path, PATH_SIZE, "%s.part", job->mp3_path) < PATH_SIZE;
}

static int64_t read_entry(void* reader, unsigned char* into, size_t capacity) {
    return pak_read_entry(static_cast<PakEntryReader*>(reader), into, capacity);
}

// parse_wav_stream over an entry read through `reader` from its start.
const char* parse_wav_entry(PakEntryReader* reader, uint64_t image_size, WavFormat* format) {
    return parse_wav_stream(read_entry, reader, image_size, format);
}

// Gives the track's ".part" file, encoded with the result `reason` (null:
// made), its MP3 name, or removes what it leaves behind; the track's reason
// is then set. `why` holds the system's words for mp3_not_created. A made
// file that encode_track left open in `written` is flushed to the disk and
// closed first. An MP3 from a pak that changed while it was read gets no
// name: the main thread ends the run on that pak.
void finish_part(TrackJob* job, const char* part_path, bool part_fits, const char* reason, const char* why,
                 FILE* written) {
    if (written) {
        const char* closed = close_written_mp3(written);
        if (!reason) reason = closed;
    }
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
    if (!reason && run_pak_changed(job->track->pak)) reason = "its pak changed";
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

// Ends a track that the encoder is through with. While the paks are being
// copied, a made one waits at Stage::held, written but not yet flushed, for
// the main thread (finish_held_track): on a disk that holds both the game and
// the output, every flush sends the head from the copy's reads to the music
// folder and back, and once the copy is through the flushes of all the
// tracks that waited go out together. A waiting file has all its bytes in
// the system's hands, none in the C runtime's buffer: a disk that is full
// refuses the last of them now. Any other track goes through finish_part to
// Stage::done.
void end_track(TrackJob* job, const char* part_path, bool part_fits, const char* reason, const char* why,
               FILE* written) {
    if (written && fflush(written) != 0) {
        fclose(written);
        written = nullptr;
        if (!reason) reason = mp3_not_written;
    }
    if (written && hold_made_track(job, written)) return;
    finish_part(job, part_path, part_fits, reason, why, written);
    set_stage(job, Stage::done);
}

// A held track was made: its file stands, and no system's words go with it.
void finish_held_track(TrackJob* job) {
    char part_path[PATH_SIZE];
    const bool part_fits = part_path_of(job, part_path);
    FILE* written = job->held_file;
    job->held_file = nullptr;
    finish_part(job, part_path, part_fits, nullptr, "", written);
    set_stage(job, Stage::done);
}

// Encodes the samples of an image too large to hold as they are read from
// its entry, the second time through it.
static const char* encode_unheld(const TrackJob* job, uint64_t image_size, const char* part_path, char* why,
                                 FILE** written) {
    const int n = job->track->pak;
    PakEntryReader reader;
    if (!pak_open_entry(&reader, run_pak_file(n), static_cast<uint64_t>(run_pak_size(n)), &job->entry)) {
        return "encoding";
    }
    WavFormat format;
    const char* reason = parse_wav_entry(&reader, image_size, &format);
    if (reason == wav_unreadable) reason = "encoding";
    if (!reason) reason = encode_track(nullptr, &format, part_path, &work.abandon, why, &reader, written);
    pak_close_entry(&reader);
    return reason;
}

// Encodes into "<name>.mp3.part" and only then gives the file its MP3 name,
// so that a run that is cut short never leaves a file that later runs keep.
void encode_extracted(TrackJob* job, unsigned char* image, size_t size, uint64_t unheld_size) {
    char part_path[PATH_SIZE];
    bool part_fits = part_path_of(job, part_path);
    const char* reason = nullptr;
    char why[REASON_SIZE];
    FILE* written = nullptr;
    if (!part_fits) {
        reason = "cannot write the MP3";
    } else if (unheld_size) {
        reason = encode_unheld(job, unheld_size, part_path, why, &written);
    } else {
        WavFormat format;
        reason = parse_wav(image, size, &format);
        if (!reason) reason = encode_track(image, &format, part_path, &work.abandon, why, nullptr, &written);
    }
    pak_release_image(image);
    end_track(job, part_path, part_fits, reason, why, written);
}

void run_job(TrackJob* job) {
    unsigned char* image = nullptr;
    size_t size = 0;
    uint64_t unheld_size = 0;
    if (!extract_track(job, &image, &size, &unheld_size)) {
        announce(job, true);
        set_stage(job, Stage::done);
        return;
    }
    announce(job, false);
    encode_extracted(job, image, size, unheld_size);
}
