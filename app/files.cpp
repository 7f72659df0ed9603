// Path composition, the same on every system: the tool's paths mix the
// separators of the system with the "/" that it adds itself.
#include "app/files.h"

#include <cstdio>
#include <cstring>

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Whether the last character of `path` is a separator. Found walking from the
// start: in a double-byte code page the byte of "\" may end a letter, and a
// byte alone does not tell which it is.
static bool ends_in_separator(const char* path) {
    bool separator = false;
    for (const char* p = path; *p != '\0'; p += path_char_length(p)) separator = is_separator(*p);
    return separator;
}

bool join_path(char* dest, const char* folder, const char* name) {
    const char* separator = folder[0] == '\0' || ends_in_separator(folder) ? "" : "/";
    return snprintf(dest, PATH_SIZE, "%s%s%s", folder, separator, name) < PATH_SIZE;
}

void copy_path(char* dest, const char* src) {
    snprintf(dest, PATH_SIZE, "%s", src);
}

// The length of the root that `path` begins with, its separator included:
// "C:\" or "\\server\share\"; 0 for a path that begins with neither.
static size_t root_length(const char* path) {
    if (path[0] != '\0' && path[1] == ':' && is_separator(path[2])) return 3;
    if (!is_separator(path[0]) || !is_separator(path[1])) return 0;
    size_t n = 2;
    for (int part = 0; part < 2; part++) {
        size_t start = n;
        while (path[n] != '\0' && !is_separator(path[n])) n += path_char_length(path + n);
        if (n == start || path[n] == '\0') return 0;
        n++;
    }
    return n;
}

size_t folder_name_length(const char* path) {
    // The end of the last character after the root that is no separator, found
    // walking forward for the same reason as in ends_in_separator.
    size_t length = root_length(path);
    for (size_t n = length; path[n] != '\0';) {
        bool separator = is_separator(path[n]);
        n += path_char_length(path + n);
        if (!separator) length = n;
    }
    // A path of separators alone keeps one: "/" is the root of a POSIX system.
    if (length == 0 && path[0] != '\0') length = 1;
    return length;
}
