// Finding the folder that holds the game's paks (the data folder).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/files.h"

// Tries `folder` itself, then its "baseq3", "BASEQ3" and "Baseq3" subfolders;
// the first that holds a regular file "pak0.pk3" or "PAK0.PK3" is copied to
// `out` (PATH_SIZE bytes). False, with `out` untouched, when none does.
bool find_data_folder(const char* folder, char* out);

// find_data_folder for a folder that the installation search tries: true when
// `folder` is a folder holding the game, and then it prints "Found Quake III
// Arena in <folder>". Silent otherwise.
bool probe_install_folder(const char* folder, char* out);

// Settles `data_dir` from the places where the game stores install it, or ends
// the run through fail with the not-found message.
void search_installation(char* data_dir);

// The installation search reads the registry only through the Registry record
// below: the build gives it the system's own, the tests a registry of theirs.

enum class RegistryRoot { current_user, local_machine };

// An open registry key, as the Registry record that opened it understands it.
struct RegistryKey {
    void* handle;
};

struct Registry {
    // The text value `value_name` of `subkey` below `root` into `out`
    // (PATH_SIZE bytes, terminated). False when the key or value is missing,
    // not a text value, or does not fit in PATH_SIZE - 1 bytes.
    bool (*read_string)(RegistryRoot root, const char* subkey, const char* value_name, char* out);
    // Opens `subkey` below `root` for reading; false when it cannot be opened.
    bool (*open_key)(RegistryRoot root, const char* subkey, RegistryKey* key);
    // The name of subkey `index` of `key` into `name` of `name_size` bytes,
    // terminated. False when there is no such subkey or its name does not fit.
    bool (*enum_subkey)(RegistryKey key, uint32_t index, char* name, uint32_t name_size);
    void (*close_key)(RegistryKey key);
    // Steam folder `index` (0 upward) of the other Steams this system may
    // hold, beside the one the registry's Steam values name: each a folder
    // that is there, none the same folder as another or as that one. Into
    // `out` (PATH_SIZE bytes); false past the last.
    bool (*other_steam_root)(uint32_t index, char* out);
};

// The registry of the system the tool was built for. Where the system has
// none, it answers the current user's Steam folder, and the other Steam
// folders below the home, and nothing else.
extern const Registry system_registry;

// search_installation with a registry of the caller's: Steam's own game
// folder, the Steam libraries, the GOG client's games, then the usual install
// folders; only when none of them holds the game, the libraries of the old
// list form and of Steam's config copy of the list, the other Steam roots,
// Steam's uninstall entry for the game and the Microsoft Store's folder. The
// first that holds the game settles `data_dir` (PATH_SIZE bytes); when none
// does, the run ends through fail.
void search_installation_with(const Registry* registry, char* data_dir);

// The library path of one line of Steam's libraryfolders.vdf: the quoted value
// after the quoted key "path", with each doubled backslash read as one. Copied
// into `library` (PATH_SIZE bytes). False when the line has no such key, no
// quoted value after it, or a value longer than PATH_SIZE - 1 bytes: cut, it
// would name another folder.
bool read_library_path(const char* line, char* library);

// The old form of libraryfolders.vdf names each library by a numbered key
// right inside the outer block ("1" "E:\\Games\\Steam"); the new form gives
// the same keys a block of their own, and numbers inside it are not libraries.
// The reader goes through the file's text in pieces as they come, and keeps
// what it needs of the text before in this record, zeroed at the start.
struct LegacyLibraryReader {
    int depth;                 // blocks open
    bool in_text;              // inside a quoted text
    bool after_backslash;      // the text's last byte was a backslash that may be doubled
    bool have_key;             // a key at depth 1 waits for its value or block
    bool key_is_number;
    bool cut;                  // the text does not fit in `text`
    size_t length;
    char text[PATH_SIZE];
};

// Reads on from `*cursor` in a piece of the file's text, up to the end of the
// next library of the old form or of the piece; `*cursor` is left after what
// was read. True with the library in `library` (PATH_SIZE bytes), its doubled
// backslashes read as one; a value longer than PATH_SIZE - 1 bytes is passed
// over.
bool read_legacy_library(LegacyLibraryReader* reader, const char** cursor, char* library);

// A library path as a list file gives it (UTF-8, as Steam writes the file)
// turned into a path of the program's code page, in place. False when
// that code page cannot hold it: the library is then skipped.
bool library_path_for_system(char* library);
