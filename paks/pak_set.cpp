#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "paks/paks.h"
#include "paks/zip_archive.h"

// Entries of each pak of the 1.32 point release, by pak number.
static const int expected_file_counts[PAK_COUNT] = {3539, 26, 148, 4, 272, 7, 64, 4, 9};

// The files of the 1.32 point release, as the projects that verify game data
// publish them (Debian's game-data-packager among them, all in agreement).
const ReleaseFile release_files[PAK_COUNT] = {
    {479493658, "7ce8b3910620cd50a09e4f1100f426e8c6180f68895d589f80e6bd95af54bcae"},
    {374405, "d4ffd60b4b414c3419499e321b6f5c2e933cf082df85823ad2d6ae2f803e1682"},
    {7511182, "ccae938a2f13a03b24902d675181d516a431699701ed88023a307f34b5bcd58c"},
    {276305, "d03c0a0e06b99f9ecca2be7389f57faed406e85f7c09b9c56afdfa53ba25e312"},
    {9600350, "af5f6d5c82fe4440ae0bb660f0648d1fa1731a9e8305a9eb652aa243428697f1"},
    {191872, "69f87070ca7719e252a3ba97e6483f6663939c987ede550d1268d4d9a07b45bc"},
    {7346884, "bb4f0ae2bf603b050fb665436d3178ce7c1c20360e67bacf7c14d93daff38daf"},
    {320873, "de6283ce23e3486a2622c5dbf73d3721a59f24debd380e90f43a97d952fea283"},
    {454478, "812c9e97f231e89cefede3848c6110b7bd34245093af6f22c2cacde3e6b15663"},
};

// Below this, pak0.pk3 is the demo's or a damaged file.
static const int64_t smallest_full_pak0 = 100000000;
static const int64_t full_game_pak0_size = release_files[0].size;

// Passed to fail as its format: the one %s takes the data folder, and a literal percent sign would
// have to be doubled.
static const char cd_installation_message[] =
    "Only pak0.pk3 in %s: a CD installation without the 1.32 point release.\n"
    "Install the Quake III Arena 1.32 point release (pak1.pk3 to pak8.pk3, free from\n"
    "id Software, also offered by https://ioquake3.org/extras/patch-data/"
    " as \"patch data\"), then run this again.";

// Tries the lower-case name, then the upper-case one, which is another file on a case-sensitive
// file system. A path too long for the slot counts as not found.
static void find_pak(const char* data_dir, int n, char* slot) {
    char name[32];
    snprintf(name, sizeof(name), "pak%d.pk3", n);
    if (join_path(slot, data_dir, name) && file_size(slot) >= 0) return;
    snprintf(name, sizeof(name), "PAK%d.PK3", n);
    if (join_path(slot, data_dir, name) && file_size(slot) >= 0) return;
    // The slot still holds the last path tried; callers know a missing pak by the empty string.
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

    // The paks stay open for the run: everything after the check reads these
    // files, and no central directory is read twice.
    for (int n = 0; n < PAK_COUNT; n++) {
        // A directory on a slow disk takes a while: a stop is seen between them.
        if (stop_requested()) stop_run();
        bool unreadable;
        char reason[REASON_SIZE];
        if (!open_run_pak(n, pak_paths[n], &unreadable, reason)) {
            // A disk that fails is no reason to fetch the game again.
            if (unreadable) fail_because("Cannot read %s", pak_paths[n], reason);
            fail("%s is not a valid pk3 (zip) file.", pak_paths[n]);
        }
        uint64_t count = pak_entry_count(run_pak_archive(n));
        if (count != static_cast<uint64_t>(expected_file_counts[n])) {
            print("Warning: pak%d.pk3 holds %" PRIu64 " files, the 1.32 release has %d.\n", n,
                   count, expected_file_counts[n]);
        }
    }
}

bool differs_from_release(int n, int64_t size, const unsigned char digest[SHA256_SIZE],
                          const ReleaseFile table[PAK_COUNT]) {
    // False here means no verdict, not a match.
    if (size != table[n].size) return false;
    char hex[2 * SHA256_SIZE + 1];
    // Each call writes two digits and a terminator that the next call overwrites; the last one
    // ends the string. Byte 10 gives "0a", in lower case like the table, since strcmp minds case.
    for (int i = 0; i < SHA256_SIZE; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return strcmp(hex, table[n].sha256) != 0;
}
