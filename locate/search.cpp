#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "locate/locate.h"

static const char steam_game_folder[] = "steamapps/common/Quake 3 Arena";
static const char steam_library_list[] = "steamapps/libraryfolders.vdf";

// The GOG client keeps one subkey per installed game below this key, each with
// the game's name and install folder.
static const char gog_games_key[] = "SOFTWARE\\GOG.com\\Games";

// Where the two stores and their users usually put the game, for machines
// whose registry no longer says so (a copied or restored install).
static const char* const fallback_install_folders[7] = {
    "C:/Program Files (x86)/Steam/steamapps/common/Quake 3 Arena",
    "C:/Program Files/Steam/steamapps/common/Quake 3 Arena",
    "C:/GOG Games/Quake III",
    "C:/GOG Games/Quake III Arena",
    "C:/Program Files (x86)/GOG Galaxy/Games/Quake III",
    "D:/SteamLibrary/steamapps/common/Quake 3 Arena",
    "D:/GOG Games/Quake III",
};

bool read_library_path(const char* line, char* library) {
    const char* key = strstr(line, "\"path\"");
    if (!key) return false;
    const char* opening = strchr(key + 6, '"');
    if (!opening) return false;
    const char* start = opening + 1;
    const char* end = strchr(start, '"');
    if (!end) return false;
    // The file's format doubles every backslash of a Windows path; a lone one
    // escapes nothing we know of, so it is kept as it stands.
    size_t length = 0;
    for (const char* p = start; p < end && length < PATH_SIZE - 1; p++) {
        if (p[0] == '\\' && p + 1 < end && p[1] == '\\') p++;
        library[length++] = *p;
    }
    library[length] = '\0';
    return true;
}

static bool probe_steam_game_folder(const char* steam_folder, char* data_dir) {
    char candidate[PATH_SIZE];
    join_path(candidate, steam_folder, steam_game_folder);
    return probe_install_folder(candidate, data_dir);
}

static bool read_steam_root(const Registry* registry, char* steam_root) {
    // The client records its folder for the user who runs it; the machine-wide
    // value is what its installer wrote, for users who never started it. A
    // user's own Steam is the one that counts, game or not.
    if (registry->read_string(RegistryRoot::current_user, "Software\\Valve\\Steam", "SteamPath",
                              steam_root)) {
        return true;
    }
    return registry->read_string(RegistryRoot::local_machine, "SOFTWARE\\Valve\\Steam",
                                 "InstallPath", steam_root);
}

static bool search_steam_libraries(const char* steam_root, char* data_dir) {
    char list_path[PATH_SIZE];
    join_path(list_path, steam_root, steam_library_list);
    FILE* list = fopen(list_path, "r");
    if (!list) return false;
    // A line longer than the buffer comes in pieces; a path value cut by a
    // piece has no closing quote there and is not taken.
    char line[PATH_SIZE];
    bool found = false;
    while (!found && fgets(line, sizeof(line), list)) {
        char library[PATH_SIZE];
        if (read_library_path(line, library) && library_path_for_system(library)) {
            found = probe_steam_game_folder(library, data_dir);
        }
    }
    fclose(list);
    return found;
}

static bool search_gog_games(const Registry* registry, char* data_dir) {
    RegistryKey games;
    if (!registry->open_key(RegistryRoot::local_machine, gog_games_key, &games)) return false;
    bool found = false;
    // Key names are at most 255 characters; a name that does not fit ends the
    // walk like the end of the list does.
    char name[256];
    for (uint32_t index = 0; !found && registry->enum_subkey(games, index, name, sizeof(name));
         index++) {
        char game_key[512];
        snprintf(game_key, sizeof(game_key), "%s\\%s", gog_games_key, name);
        char game_name[PATH_SIZE];
        if (!registry->read_string(RegistryRoot::local_machine, game_key, "gameName", game_name)) {
            continue;
        }
        if (!strstr(game_name, "Quake III")) continue;
        char path[PATH_SIZE];
        if (!registry->read_string(RegistryRoot::local_machine, game_key, "path", path)) continue;
        found = probe_install_folder(path, data_dir);
    }
    registry->close_key(games);
    return found;
}

static bool search_fallback_folders(char* data_dir) {
    for (const char* folder : fallback_install_folders) {
        if (probe_install_folder(folder, data_dir)) return true;
    }
    return false;
}

void search_installation_with(const Registry* registry, char* data_dir) {
    char steam_root[PATH_SIZE];
    if (read_steam_root(registry, steam_root)) {
        if (probe_steam_game_folder(steam_root, data_dir)) return;
        if (search_steam_libraries(steam_root, data_dir)) return;
    }
    if (search_gog_games(registry, data_dir)) return;
    if (search_fallback_folders(data_dir)) return;
    fail("%s",
         "Quake III Arena was not found (Steam or GOG).\n"
         "Drop the Quake III folder (the one holding baseq3) on this program.");
}

void search_installation(char* data_dir) {
    search_installation_with(&system_registry, data_dir);
}
