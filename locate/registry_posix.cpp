// Systems without a registry. The one place worth answering is the current
// user's Steam folder: a Linux Steam holds the Windows game through Steam Play
// in the same steamapps layout, with the same library lists. There is no GOG
// client here, so every other value and key answers "not found".
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/files.h"
#include "locate/locate.h"

enum class SteamBase { home, xdg_data_home };

struct SteamPlace {
    SteamBase base;
    const char* below;
};

// Where a Steam of the user's may live. The first three are the client's link
// to its folder, its own folder and the Flatpak build's folder; the first of
// them that is there is the Steam that answers for the registry. The others
// are where Debian's package, the snap and a moved data folder put it.
enum { steam_place_count = 7, registry_steam_places = 3 };
static const SteamPlace steam_places[steam_place_count] = {
    {SteamBase::home, ".steam/steam"},
    {SteamBase::home, ".local/share/Steam"},
    {SteamBase::home, ".var/app/com.valvesoftware.Steam/.local/share/Steam"},
    {SteamBase::xdg_data_home, "Steam"},
    {SteamBase::home, ".steam/root"},
    {SteamBase::home, ".steam/debian-installation"},
    {SteamBase::home, "snap/steam/common/.local/share/Steam"},
};

// The folder of place `n` into `out`, when it is there.
static bool steam_place_folder(int n, char* out) {
    const SteamPlace& place = steam_places[n];
    const char* base = getenv(place.base == SteamBase::home ? "HOME" : "XDG_DATA_HOME");
    if (!base || base[0] == '\0') return false;
    // The data folder's variable counts only as an absolute path; a relative
    // one is to be ignored.
    if (place.base == SteamBase::xdg_data_home && base[0] != '/') return false;
    // A folder whose path would be cut is not the user's: the registry
    // answers "not found" for a value that long, too.
    return join_path(out, base, place.below) && is_directory(out);
}

// Links make several of the places one folder (~/.steam/root and
// ~/.steam/steam usually lead to the same one), which is searched once.
static bool same_folder(const char* a, const char* b) {
    char* real_a = realpath(a, nullptr);
    char* real_b = realpath(b, nullptr);
    bool same = real_a && real_b && strcmp(real_a, real_b) == 0;
    free(real_a);
    free(real_b);
    return same;
}

static bool read_steam_folder(char* out) {
    for (int n = 0; n < registry_steam_places; n++) {
        if (steam_place_folder(n, out)) return true;
    }
    return false;
}

static bool other_steam_root(uint32_t index, char* out) {
    char registry_folder[PATH_SIZE];
    bool has_registry_folder = read_steam_folder(registry_folder);
    uint32_t count = 0;
    for (int n = 0; n < steam_place_count; n++) {
        if (!steam_place_folder(n, out)) continue;
        if (has_registry_folder && same_folder(out, registry_folder)) continue;
        bool seen = false;
        for (int m = 0; m < n && !seen; m++) {
            char earlier[PATH_SIZE];
            seen = steam_place_folder(m, earlier) && same_folder(out, earlier);
        }
        if (seen) continue;
        if (count++ == index) return true;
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

const Registry system_registry = {read_string, open_key, enum_subkey, close_key,
                                  other_steam_root};
