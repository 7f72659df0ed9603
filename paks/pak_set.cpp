#include <cinttypes>
#include <cstdio>

#include "paks/paks.h"
#include "paks/zip_archive.h"

// Entries of each pak of the 1.32 point release, by pak number.
static const int expected_file_counts[PAK_COUNT] = {3539, 26, 148, 4, 272, 7, 64, 4, 9};

// Below this, pak0.pk3 is the demo's or a damaged file.
static const int64_t smallest_full_pak0 = 100000000;
static const int64_t full_game_pak0_size = 479493658;

static const char cd_installation_message[] =
    "Only pak0.pk3 in %s: a CD installation without the 1.32 point release.\n"
    "Install the Quake III Arena 1.32 point release (pak1.pk3 to pak8.pk3, free from\n"
    "id Software, also offered by https://ioquake3.org/extras/patch-data/"
    " as \"patch data\"), then run this again.";

static void find_pak(const char* data_dir, int n, char* slot) {
    char name[32];
    snprintf(name, sizeof(name), "pak%d.pk3", n);
    if (join_path(slot, data_dir, name) && file_size(slot) >= 0) return;
    snprintf(name, sizeof(name), "PAK%d.PK3", n);
    if (join_path(slot, data_dir, name) && file_size(slot) >= 0) return;
    slot[0] = '\0';
}

void check_pak_set(const char* data_dir, PakPaths pak_paths) {
    int missing = 0;
    int lowest_missing = 0;
    for (int n = 0; n < PAK_COUNT; n++) {
        find_pak(data_dir, n, pak_paths[n]);
        if (n > 0 && pak_paths[n][0] == '\0') {
            if (missing == 0) lowest_missing = n;
            missing++;
        }
    }
    if (pak_paths[0][0] == '\0') fail("pak0.pk3 not found in %s", data_dir);
    if (missing == PAK_COUNT - 1) fail(cd_installation_message, data_dir);
    if (missing > 0) {
        char name[32];
        snprintf(name, sizeof(name), "pak%d.pk3", lowest_missing);
        fail("Missing %s (1.32 point release)", name);
    }

    int64_t size = file_size(pak_paths[0]);
    if (size < smallest_full_pak0) {
        fail("pak0.pk3 is too small: this is the demo, or a damaged file (%s).\n"
             "Marlowen needs the full game.",
             pak_paths[0]);
    }
    if (size != full_game_pak0_size) {
        print("Warning: pak0.pk3 is %" PRId64 " bytes, the full game has %" PRId64 ".\n", size,
               full_game_pak0_size);
    }

    for (int n = 0; n < PAK_COUNT; n++) {
        PakArchive archive = {};
        if (!pak_open(&archive, pak_paths[n])) fail("%s is not a valid pk3 (zip) file.", pak_paths[n]);
        uint64_t count = pak_entry_count(&archive);
        if (count != static_cast<uint64_t>(expected_file_counts[n])) {
            print("Warning: pak%d.pk3 holds %" PRIu64 " files, the 1.32 release has %d.\n", n,
                   count, expected_file_counts[n]);
        }
        pak_close(&archive);
    }
}
