#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/files.h"
#include "locate/locate.h"

static const char steam_game_folder[] = "steamapps/common/Quake 3 Arena";
static const char steam_library_list[] = "steamapps/libraryfolders.vdf";
// Steam keeps a second copy of the list with its settings; a library that
// was added there and never made it into the first is still one of Steam's.
static const char steam_config_library_list[] = "config/libraryfolders.vdf";

// The GOG client keeps one subkey per installed game below this key, each with
// the game's name and install folder.
static const char gog_games_key[] = "SOFTWARE\\GOG.com\\Games";

// Steam registers each game it installs with Windows under its app number
// (2200 for the game), with the game's own folder, whatever its library list
// says.
static const char steam_uninstall_key[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Steam App 2200";

// Where the Microsoft Store puts its edition of the game, below %ProgramFiles%.
static const char store_game_folder[] = "ModifiableWindowsApps/Quake 3/EN";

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
    for (const char* p = start; p < end; p++) {
        if (length == PATH_SIZE - 1) return false;
        if (p[0] == '\\' && p + 1 < end && p[1] == '\\') p++;
        library[length++] = *p;
    }
    library[length] = '\0';
    return true;
}

static bool is_number(const char* text) {
    if (text[0] == '\0') return false;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// A quoted text has ended: at depth 1 it is a key, or the value of the key
// before it, and the value of a numbered key is a library.
static bool take_text(LegacyLibraryReader* reader, char* library) {
    reader->text[reader->length] = '\0';
    if (reader->depth != 1) return false;
    if (!reader->have_key) {
        reader->have_key = true;
        reader->key_is_number = !reader->cut && is_number(reader->text);
        return false;
    }
    reader->have_key = false;
    if (!reader->key_is_number || reader->cut) return false;
    memcpy(library, reader->text, reader->length + 1);
    return true;
}

bool read_legacy_library(LegacyLibraryReader* reader, const char** cursor, char* library) {
    for (const char* p = *cursor; *p; p++) {
        char byte = *p;
        if (reader->in_text) {
            if (byte == '"') {
                reader->in_text = false;
                if (take_text(reader, library)) {
                    *cursor = p + 1;
                    return true;
                }
                continue;
            }
            // The same backslash rule as for a path value.
            if (byte == '\\' && reader->after_backslash) {
                reader->after_backslash = false;
                continue;
            }
            reader->after_backslash = byte == '\\';
            if (reader->length == PATH_SIZE - 1) {
                reader->cut = true;
            } else {
                reader->text[reader->length++] = byte;
            }
        } else if (byte == '"') {
            reader->in_text = true;
            reader->after_backslash = false;
            reader->cut = false;
            reader->length = 0;
        } else if (byte == '{') {
            reader->depth++;
            reader->have_key = false;
        } else if (byte == '}') {
            if (reader->depth > 0) reader->depth--;
            reader->have_key = false;
        } else if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n') {
            // Not a form Steam writes: no library is taken across it.
            reader->have_key = false;
        }
    }
    *cursor += strlen(*cursor);
    return false;
}

static bool probe_steam_game_folder(const char* folder, char* data_dir) {
    char candidate[PATH_SIZE];
    return join_path(candidate, folder, steam_game_folder) &&
           probe_install_folder(candidate, data_dir);
}

// Every library that a list file names is probed here, whichever form and
// copy of the list it came from.
static bool probe_library(const char* library, char* data_dir) {
    char in_code_page[PATH_SIZE];
    copy_path(in_code_page, library);
    return library_path_for_system(in_code_page) && probe_steam_game_folder(in_code_page, data_dir);
}

static FILE* open_library_list(const char* steam_root, const char* list_name) {
    char list_path[PATH_SIZE];
    if (!join_path(list_path, steam_root, list_name)) return nullptr;
    // A FIFO would hold the search for ever, /dev/zero feed it for ever.
    return open_regular_file(list_path);
}

static bool search_path_rows(const char* steam_root, const char* list_name, char* data_dir) {
    FILE* list = open_library_list(steam_root, list_name);
    if (!list) return false;
    // A line longer than the buffer comes in pieces; a path value cut by a
    // piece has no closing quote there and is not taken.
    char line[PATH_SIZE];
    bool found = false;
    while (!found && fgets(line, sizeof(line), list)) {
        char library[PATH_SIZE];
        if (read_library_path(line, library)) found = probe_library(library, data_dir);
    }
    fclose(list);
    return found;
}

static bool search_legacy_rows(const char* steam_root, const char* list_name, char* data_dir) {
    FILE* list = open_library_list(steam_root, list_name);
    if (!list) return false;
    LegacyLibraryReader reader = {};
    char piece[PATH_SIZE];
    bool found = false;
    while (!found && fgets(piece, sizeof(piece), list)) {
        const char* cursor = piece;
        char library[PATH_SIZE];
        while (!found && read_legacy_library(&reader, &cursor, library)) {
            found = probe_library(library, data_dir);
        }
    }
    fclose(list);
    return found;
}

static bool search_library_list(const char* steam_root, const char* list_name, char* data_dir) {
    return search_path_rows(steam_root, list_name, data_dir) ||
           search_legacy_rows(steam_root, list_name, data_dir);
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

static bool search_other_steam_roots(const Registry* registry, char* data_dir) {
    char steam_root[PATH_SIZE];
    for (uint32_t index = 0; registry->other_steam_root(index, steam_root); index++) {
        if (probe_steam_game_folder(steam_root, data_dir) ||
            search_library_list(steam_root, steam_library_list, data_dir) ||
            search_library_list(steam_root, steam_config_library_list, data_dir)) {
            return true;
        }
    }
    return false;
}

static bool search_uninstall_entry(const Registry* registry, char* data_dir) {
    char folder[PATH_SIZE];
    return registry->read_string(RegistryRoot::local_machine, steam_uninstall_key,
                                 "InstallLocation", folder) &&
           probe_install_folder(folder, data_dir);
}

static bool search_store_folder(char* data_dir) {
    // Not set where there is no Windows, and then the place is not there.
    const char* program_files = getenv("ProgramFiles");
    if (!program_files || program_files[0] == '\0') return false;
    char folder[PATH_SIZE];
    return join_path(folder, program_files, store_game_folder) &&
           probe_install_folder(folder, data_dir);
}

void search_installation_with(const Registry* registry, char* data_dir) {
    char steam_root[PATH_SIZE];
    bool has_steam_root = read_steam_root(registry, steam_root);
    if (has_steam_root) {
        if (probe_steam_game_folder(steam_root, data_dir)) return;
        if (search_path_rows(steam_root, steam_library_list, data_dir)) return;
    }
    if (search_gog_games(registry, data_dir)) return;
    if (search_fallback_folders(data_dir)) return;
    // The places that other finders of Steam games know as well come only
    // after all of the above, so that where those hold the game the search
    // ends as it always has.
    if (has_steam_root) {
        if (search_legacy_rows(steam_root, steam_library_list, data_dir)) return;
        if (search_library_list(steam_root, steam_config_library_list, data_dir)) return;
    }
    if (search_other_steam_roots(registry, data_dir)) return;
    if (search_uninstall_entry(registry, data_dir)) return;
    if (search_store_folder(data_dir)) return;
    fail("Quake III Arena was not found (Steam or GOG).\n"
         "Drop the Quake III folder (the one holding baseq3) on this program.%s",
         "");
}

void search_installation(char* data_dir) {
    search_installation_with(&system_registry, data_dir);
}
