// Path composition, the same on every system: the tool's paths mix the
// separators of the system with the "/" that it adds itself.
#include "app/files.h"

#include <cstdio>
#include <cstring>

bool join_path(char* dest, const char* folder, const char* name) {
    size_t length = strlen(folder);
    const char* separator = "/";
    if (length == 0 || folder[length - 1] == '/' || folder[length - 1] == '\\') separator = "";
    return snprintf(dest, PATH_SIZE, "%s%s%s", folder, separator, name) < PATH_SIZE;
}

void copy_path(char* dest, const char* src) {
    snprintf(dest, PATH_SIZE, "%s", src);
}

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The length of the root that `path` begins with, its separator included:
// "C:\" or "\\server\share\"; 0 for a path that begins with neither.
static size_t root_length(const char* path) {
    if (path[0] != '\0' && path[1] == ':' && is_separator(path[2])) return 3;
    if (!is_separator(path[0]) || !is_separator(path[1])) return 0;
    size_t n = 2;
    for (int part = 0; part < 2; part++) {
        size_t start = n;
        while (path[n] != '\0' && !is_separator(path[n])) n++;
        if (n == start || path[n] == '\0') return 0;
        n++;
    }
    return n;
}

size_t folder_name_length(const char* path) {
    size_t length = strlen(path);
    size_t root = root_length(path);
    while (length > 1 && length > root && is_separator(path[length - 1])) length--;
    return length;
}
