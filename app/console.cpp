#include "app/console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool pause_at_exit = true;

void finish(int status) {
    if (pause_at_exit) {
        printf("\nPress Enter to close this window.");
        fflush(stdout);
        getchar();
    }
    fflush(stdout);
    exit(status);
}

void fail(const char* format, const char* text) {
    printf("\nERROR: ");
    printf(format, text);
    printf("\n");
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
