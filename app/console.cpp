#include "app/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool pause_at_exit = true;

void print(const char* format, ...) {
    // Every message of the tool fits here: a path and a few lines of text.
    char text[4 * PATH_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof(text)) {
        write_output(text, static_cast<size_t>(length));
        return;
    }
    // A longer one is formatted again into a buffer of its size, never cut.
    char* long_text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!long_text) return;
    va_start(arguments, format);
    vsnprintf(long_text, static_cast<size_t>(length) + 1, format, arguments);
    va_end(arguments);
    write_output(long_text, static_cast<size_t>(length));
    free(long_text);
}

enum { MAX_FINISH_HOOKS = 8 };
static void (*finish_hooks[MAX_FINISH_HOOKS])();
static int finish_hook_count = 0;

void on_finish(void (*hook)()) {
    if (finish_hook_count < MAX_FINISH_HOOKS) finish_hooks[finish_hook_count++] = hook;
}

void finish(int status) {
    // A hook may end in fail itself; each runs once.
    while (finish_hook_count > 0) finish_hooks[--finish_hook_count]();
    if (pause_at_exit) {
        print("\nPress Enter to close this window.");
        flush_output();
        getchar();
    }
    flush_output();
    exit(status);
}

void fail(const char* format, const char* text) {
    print("\nERROR: ");
    print(format, text);
    print("\n");
    finish(1);
}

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
