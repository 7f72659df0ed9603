// The Windows registry behind the installation search.
#include <windows.h>

#include "app/console.h"
#include "app/files.h"
#include "locate/locate.h"

// Steam and the GOG client are 32-bit programs: on 64-bit Windows their keys
// below HKEY_LOCAL_MACHINE live in the 32-bit view (WOW6432Node), which
// KEY_WOW64_32KEY reaches from a 64-bit build as well as from a 32-bit one.
static const REGSAM read_access = KEY_READ | KEY_WOW64_32KEY;

static HKEY root_key(RegistryRoot root) {
    return root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

static bool read_string(RegistryRoot root, const char* subkey, const char* value_name, char* out) {
    HKEY key;
    if (RegOpenKeyExA(root_key(root), subkey, 0, read_access, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD count = PATH_SIZE;
    LONG result = RegQueryValueExA(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(out),
                                   &count);
    RegCloseKey(key);
    // A stored string need not end in a zero, so one is always written after
    // it; a value that leaves no room for it is too long to be a path of ours.
    if (result != ERROR_SUCCESS || type != REG_SZ || count > PATH_SIZE - 1) return false;
    out[count] = '\0';
    return true;
}

static bool open_key(RegistryRoot root, const char* subkey, RegistryKey* key) {
    HKEY handle;
    if (RegOpenKeyExA(root_key(root), subkey, 0, read_access, &handle) != ERROR_SUCCESS) {
        return false;
    }
    key->handle = handle;
    return true;
}

static bool enum_subkey(RegistryKey key, uint32_t index, char* name, uint32_t name_size) {
    // RegEnumKeyExA takes the buffer length in and gives the name's length
    // back in the same variable, so it is set anew for every call.
    DWORD length = name_size;
    return RegEnumKeyExA(static_cast<HKEY>(key.handle), index, name, &length, nullptr, nullptr,
                         nullptr, nullptr) == ERROR_SUCCESS;
}

static void close_key(RegistryKey key) {
    RegCloseKey(static_cast<HKEY>(key.handle));
}

// Steam for Windows has one folder, the one its registry values name.
static bool other_steam_root(uint32_t, char*) {
    return false;
}

const Registry system_registry = {read_string, open_key, enum_subkey, close_key,
                                  other_steam_root};
