// Systems without a registry. The one place worth answering is the current
// user's Steam folder: a Linux Steam holds the Windows game through Steam Play
// in the same steamapps layout, with the same library list. There is no GOG
// client here, so every other value and key answers "not found".
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "locate/locate.h"

// Below the home folder: the link the client keeps to its folder, its own
// folder, and the folder of the Flatpak build.
static const char* const steam_folder_candidates[3] = {
    ".steam/steam",
    ".local/share/Steam",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam",
};

static bool read_steam_folder(char* out) {
    const char* home = getenv("HOME");
    if (!home || home[0] == '\0') return false;
    for (const char* candidate : steam_folder_candidates) {
        // A folder whose path would be cut is not the user's: the registry
        // answers "not found" for a value that long, too.
        if (strlen(home) + 1 + strlen(candidate) > PATH_SIZE - 1) return false;
        char folder[PATH_SIZE];
        join_path(folder, home, candidate);
        if (is_directory(folder)) {
            copy_path(out, folder);
            return true;
        }
    }
    return false;
}

static bool read_string(RegistryRoot root, const char* subkey, const char* value_name, char* out) {
    if (root != RegistryRoot::current_user || strcmp(subkey, "Software\\Valve\\Steam") != 0 ||
        strcmp(value_name, "SteamPath") != 0) {
        return false;
    }
    return read_steam_folder(out);
}

static bool open_key(RegistryRoot, const char*, RegistryKey*) {
    return false;
}

static bool enum_subkey(RegistryKey, uint32_t, char*, uint32_t) {
    return false;
}

static void close_key(RegistryKey) {}

const Registry system_registry = {read_string, open_key, enum_subkey, close_key};
