/*
 * Looks for a pak0 file in a folder and then in its baseq3 spellings, working in a local buffer so
 * that the caller's is written only on a match.
 */
#include <cstdio>

#include "app/console.h"
#include "app/files.h"
#include "locate/locate.h"

// The paks lie in baseq3 below the install folder, but users drop either one.
static const char* const data_subfolder_candidates[4] = {"", "baseq3", "BASEQ3", "Baseq3"};

// A size of 0 passes, so an empty pak0 counts too; a path that cannot be joined counts as no pak.
static bool holds_pak0(const char* candidate) {
    char pak0[PATH_SIZE];
    if (join_path(pak0, candidate, "pak0.pk3") && file_size(pak0) >= 0) return true;
    return join_path(pak0, candidate, "PAK0.PK3") && file_size(pak0) >= 0;
}

bool find_data_folder(const char* folder, char* out) {
    for (const char* subfolder : data_subfolder_candidates) {
        char candidate[PATH_SIZE];
        if (subfolder[0] == '\0') {
            copy_path(candidate, folder);
        } else {
            if (!join_path(candidate, folder, subfolder)) continue;
        }
        if (holds_pak0(candidate)) {
            copy_path(out, candidate);
            return true;
        }
    }
    return false;
}

bool probe_install_folder(const char* folder, char* out) {
    if (!is_directory(folder) || !find_data_folder(folder, out)) return false;
    char shown[SHOWN_NAME_SIZE];
    // Names the folder that was tried, though `out` may hold its baseq3 subfolder.
    print("Found Quake III Arena in %s\n", shown_name(folder, shown, sizeof(shown)));
    return true;
}
