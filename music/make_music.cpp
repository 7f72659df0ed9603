#include <cinttypes>
#include <cstdio>

#include "music/music.h"
#include "paks/zip_archive.h"

// The catalogue lives for the whole run, like the other fixed buffers.
static MusicTracks music_tracks;

static void skip_unreadable(const MusicTrack* track) {
    printf("  skipped  %s: cannot read it from pak%d.pk3\n", track->name, track->pak);
}

// Encodes into `part_path` and only then gives the file its MP3 name, so that
// a run that is cut short never leaves a file that later runs would keep.
static const char* make_mp3(const unsigned char* image, size_t size, const char* part_path,
                            const char* mp3_path) {
    WavFormat format;
    const char* reason = parse_wav(image, size, &format);
    if (reason) return reason;
    reason = encode_track(image, &format, part_path);
    if (reason) return reason;
    if (!replace_file(part_path, mp3_path)) return "cannot write the MP3";
    return nullptr;
}

void make_music(const PakPaths pak_paths, const char* music_dir, RunTotals* totals) {
    printf("\nMaking the MP3 music (LAME, 22050 Hz stereo, 96 kbit/s)\n");
    collect_music(pak_paths, &music_tracks);
    if (music_tracks.count == 0) {
        printf("Warning: no music/*.wav in the paks.\n");
        return;
    }
    for (int i = 0; i < music_tracks.count; i++) {
        const MusicTrack* track = &music_tracks.tracks[i];
        char mp3_name[80];
        snprintf(mp3_name, sizeof(mp3_name), "%.60s.mp3", track->name);
        char mp3_path[PATH_SIZE];
        join_path(mp3_path, music_dir, mp3_name);

        int64_t kept_size = file_size(mp3_path);
        if (kept_size > 0) {
            printf("  kept     music/%s\n", mp3_name);
            totals->mp3_count++;
            totals->mp3_bytes += static_cast<double>(kept_size);
            continue;
        }

        PakArchive archive = {};
        if (!pak_open(&archive, pak_paths[track->pak])) {
            skip_unreadable(track);
            continue;
        }
        unsigned char* image = nullptr;
        size_t size = 0;
        bool extracted = pak_extract_entry(&archive, track->entry, &image, &size);
        pak_close(&archive);
        if (!extracted) {
            skip_unreadable(track);
            continue;
        }

        printf("  encoding music/%s ...", mp3_name);
        fflush(stdout);
        char part_path[PATH_SIZE];
        int part_length = snprintf(part_path, sizeof(part_path), "%s.part", mp3_path);
        const char* reason = part_length < PATH_SIZE
                                 ? make_mp3(image, size, part_path, mp3_path)
                                 : "cannot write the MP3";
        pak_release_image(image);
        if (reason) {
            printf(" skipped (%s)\n", reason);
            if (part_length < PATH_SIZE) remove_file(part_path);
            remove_file(mp3_path);
            continue;
        }
        int64_t made_size = file_size(mp3_path);
        printf(" %" PRId64 " bytes\n", made_size);
        totals->mp3_count++;
        totals->mp3_bytes += static_cast<double>(made_size);
    }
}
