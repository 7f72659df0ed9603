// Any byte string as a pak, through the catalogue and the extraction of each
// track it lists: both must end, stay inside what they own, and hand the WAV
// reader only whole images, whose samples the encoder then reads unchecked.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "music/music.h"
#include "paks/paks.h"
#include "paks/zip_archive.h"

namespace {

// The input goes into a file that lives in memory only, under a path that
// the pak code opens like any other.
int pak_file = -1;
PakPaths pak_paths;
MusicTracks music_tracks;

bool put_input(const uint8_t* data, size_t size) {
    if (ftruncate(pak_file, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(pak_file, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void check_image(const unsigned char* image, size_t size) {
    WavFormat format = {};
    if (parse_wav(image, size, &format) != nullptr) return;
    size_t frame_bytes = 2 * static_cast<size_t>(format.channels);
    if (format.data_offset > size || format.frame_count > (size - format.data_offset) / frame_bytes) abort();
    if (format.frame_count == 0) return;
    // The first and the last sample, as the encoder reads them.
    volatile unsigned char first = image[format.data_offset];
    volatile unsigned char last = image[format.data_offset + format.frame_count * frame_bytes - 1];
    (void)first;
    (void)last;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pak_file = memfd_create("pak", 0);
    if (pak_file < 0) abort();
    // The same archive as pak0.pk3 and pak3.pk3, so that the later pak moves
    // each name to its own entry as the point release does; the other slots
    // name nothing and do not open.
    snprintf(pak_paths[0], PATH_SIZE, "/proc/self/fd/%d", pak_file);
    snprintf(pak_paths[3], PATH_SIZE, "/proc/self/fd/%d", pak_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!put_input(data, size)) abort();
    // Each input is a pak of its own at the same path, opened afresh as a
    // run opens its paks.
    close_run_paks();
    for (int n : {0, 3}) {
        bool unreadable;
        char reason[REASON_SIZE];
        open_run_pak(n, pak_paths[n], &unreadable, reason);
    }
    collect_music(pak_paths, &music_tracks);
    if (music_tracks.count < 0 || music_tracks.count > MAX_TRACKS) abort();
    for (int i = 0; i < music_tracks.count; i++) {
        const MusicTrack& track = music_tracks.tracks[i];
        if (track.pak != 0 && track.pak != 3) abort();
        if (track.name[0] == '\0' || memchr(track.name, '\0', TRACK_NAME_SIZE) == nullptr) abort();
        PakEntry entry;
        if (!pak_entry(run_pak_archive(track.pak), track.entry, &entry)) continue;
        unsigned char* image = nullptr;
        size_t image_size = 0;
        const uint64_t pak_size = static_cast<uint64_t>(run_pak_size(track.pak));
        if (pak_extract_entry(run_pak_file(track.pak), pak_size, &entry, &image, &image_size)) {
            check_image(image, image_size);
            pak_release_image(image);
        } else if (image != nullptr || image_size != 0) {
            abort();
        }
    }
    return 0;
}
