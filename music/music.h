// Music conversion: the tracks of the paks, their WAV images and the MP3 files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/run.h"
#include "paks/paks.h"
#include "paks/zip_archive.h"

enum { MAX_TRACKS = 64, TRACK_NAME_SIZE = 64 };

// Where one music track lies: entry `entry` of pak number `pak`.
struct MusicTrack {
    char name[TRACK_NAME_SIZE];  // lower case, without "music/" and ".wav"
    int32_t pak;
    uint32_t entry;
};

// The catalogue: tracks in the order their names first appeared (by pak, then
// by entry), names unique.
struct MusicTracks {
    MusicTrack tracks[MAX_TRACKS];
    int count;
};

// Lists every music/<name>.wav directly in the music folders of the paks at
// `pak_paths`, as the run opened them (open_run_pak), by the names that their
// central directories store; a later pak, or a later entry of the same pak,
// moves a name to its own entry. At most MAX_TRACKS names; paks that the run
// has not opened at those paths add nothing. Prints nothing.
void collect_music(const PakPaths pak_paths, MusicTracks* music_tracks);

// Where the samples of an accepted WAV image lie.
struct WavFormat {
    int channels;          // 1 or 2
    uint32_t sample_rate;  // per second and channel, never 0
    int bits;              // always 16
    size_t data_offset;    // first byte of the samples
    size_t frame_count;    // whole frames present, one 16-bit sample per channel each
};

// Accepts a 16-bit PCM image of one or two channels: returns null and fills
// `format`. Otherwise returns the reason: "not a WAV file", "not PCM" or
// "not 16-bit mono or stereo PCM". Reads nothing beyond `size`.
const char* parse_wav(const unsigned char* image, size_t size, WavFormat* format);

// False when the first `size` bytes of an image (at least 12) show that it
// is no WAV file: parse_wav would give "not a WAV file" for it.
bool is_wav_head(const unsigned char* head, size_t size);

// parse_wav for an image of `image_size` bytes of which only the first
// `head_size`, `head`, are at hand: the chunks before the samples must lie
// in the head, and the frames count as far as the whole image holds them.
const char* parse_wav_head(const unsigned char* head, size_t head_size, uint64_t image_size,
                           WavFormat* format);

// Where parse_wav_stream takes an image's bytes from, in order: up to
// `capacity` of them into `into`; their count, 0 at the end, -1 when they
// cannot be had.
typedef int64_t (*WavRead)(void* source, unsigned char* into, size_t capacity);

// parse_wav for an image of `image_size` bytes that `read` gives from its
// start, read as far as the walk over its chunks needs: the same answer as
// for the image held whole, and `read` then stands at its first sample.
// wav_unreadable when the image ends early or cannot be read.
extern const char wav_unreadable[];
const char* parse_wav_stream(WavRead read, void* source, uint64_t image_size, WavFormat* format);

// What encode_track returns when `abandon` was set, or the user stopped the
// run, before it was through.
extern const char abandoned_track[];

// What encode_track returns when it cannot make the file at `mp3_path`.
extern const char mp3_not_created[];

// The skip reason of an MP3 whose bytes or flush the system refused.
extern const char mp3_not_written[];

// Encodes the samples of `image` described by `format` into the file at
// `mp3_path`, made anew as create_new_file makes it: 22050 Hz, joint stereo,
// 96 kbit/s CBR, no tag. Returns null when the file is written, flushed to
// the disk and closed; with `written` given, it is left open in *written
// instead, for close_written_mp3. Else it returns the skip reason, with the
// file closed; mp3_not_created when the file cannot be made, and
// then `why` (REASON_SIZE bytes, when given) holds the system's words. On a
// failure after that the file may be left partly written. When `abandon`
// is set while it runs, or the user stops the run, it stops within one block
// of samples and returns abandoned_track. Any number of tracks may be
// encoded at once, each on its own thread. With `samples` given, the samples
// come from that entry, which stands at the first of them, block by block,
// rather than from `image`.
const char* encode_track(const unsigned char* image, const WavFormat* format,
                         const char* mp3_path, const std::atomic<bool>* abandon = nullptr,
                         char* why = nullptr, PakEntryReader* samples = nullptr,
                         FILE** written = nullptr);

// Flushes an MP3 that encode_track left open to the disk and closes it: null,
// or mp3_not_written when that fails.
const char* close_written_mp3(FILE* file);

// True when `name` can be a plain file on Windows as well: no device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, in any letter case,
// with or without an extension), none of < > : " | ? * / \ or bytes below
// 32, no trailing dot or space, and not the form of a short name (8.3, with
// a "~" in its at most 8 letters before the dot), which may be another
// file's other name. Both systems make only such files, so that they make
// the same ones.
bool is_plain_file_name(const char* name);

// True when the two names may be one file where the MP3 files go: without
// letter case, of any letter, as NTFS, FAT, exFAT and a case-folding ext4
// compare them.
bool same_file_name(const char* a, const char* b);

// The music stage, in three calls of the run sequence, around the pass and
// the copy (pak_pass.h, paks.h). start_music lists the tracks, asks the pass
// to read their entries first, the largest first, and starts the workers on
// the processors the process may run on: the first takes the largest track
// and encodes it as the pass brings its entry. queue_music, once the pass has
// read the entries, queues the other tracks, those that take the encoder the
// longest first, as their WAV headers tell. make_music prints the stage as if
// the tracks were made one after another in catalogue order, waiting for
// each where it has to: one MP3 per track in music_dir, keeping those already
// made; tracks that cannot be made are reported as skipped. It adds the MP3
// files present afterwards to the totals. None of them prints anything but
// make_music. A run that ends in between (a fatal error, a stop) stops the
// encoding before the process ends, and leaves no MP3 under its name that is
// not whole. Main thread.
void start_music(const PakPaths pak_paths, const char* music_dir);
void queue_music();
void make_music(RunTotals* totals);
