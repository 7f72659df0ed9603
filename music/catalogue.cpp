#include <cstdint>
#include <cstring>

#include "music/music.h"

// The game names its entries in any case and with either slash; tracks are
// compared as lower-case names with forward slashes.
static void normalise_entry_name(const char* name, char* normal) {
    size_t i = 0;
    for (; name[i] != '\0' && i < 255; i++) {
        unsigned char byte = static_cast<unsigned char>(name[i]);
        if (byte == '\\') byte = '/';
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
        normal[i] = static_cast<char>(byte);
    }
    normal[i] = '\0';
}

// The track name of a music/<name>.wav entry directly in the music folder;
// false for every other entry and for names too long for a track.
static bool track_name_of(const char* entry_name, char* track_name) {
    char normal[256];
    normalise_entry_name(entry_name, normal);
    size_t length = strlen(normal);
    if (length < 11 || strncmp(normal, "music/", 6) != 0 ||
        strcmp(normal + length - 4, ".wav") != 0) {
        return false;
    }
    size_t name_length = length - 6 - 4;
    if (memchr(normal + 6, '/', name_length) != nullptr) return false;
    if (name_length > TRACK_NAME_SIZE - 1) return false;
    memcpy(track_name, normal + 6, name_length);
    track_name[name_length] = '\0';
    return true;
}

static MusicTrack* find_track(MusicTracks* music_tracks, const char* name) {
    for (int i = 0; i < music_tracks->count; i++) {
        if (strcmp(music_tracks->tracks[i].name, name) == 0) return &music_tracks->tracks[i];
    }
    return nullptr;
}

void collect_music(const PakPaths pak_paths, MusicTracks* music_tracks) {
    music_tracks->count = 0;
    for (int n = 0; n < PAK_COUNT; n++) {
        const PakArchive* archive = run_pak_archive(n);
        if (!archive || strcmp(run_pak_path(n), pak_paths[n]) != 0) continue;
        uint64_t count = pak_entry_count(archive);
        if (count > UINT32_MAX) count = UINT32_MAX;
        for (uint64_t e = 0; e < count; e++) {
            char entry_name[256];
            char name[TRACK_NAME_SIZE];
            if (!pak_entry_name(archive, e, entry_name) || !track_name_of(entry_name, name)) continue;
            MusicTrack* track = find_track(music_tracks, name);
            if (!track) {
                if (music_tracks->count == MAX_TRACKS) continue;
                track = &music_tracks->tracks[music_tracks->count++];
                memcpy(track->name, name, sizeof(track->name));
            }
            // A later pak patches an earlier one: its entry is the one to use.
            track->pak = n;
            track->entry = static_cast<uint32_t>(e);
        }
    }
}
