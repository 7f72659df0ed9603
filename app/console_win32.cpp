// Console output on Windows.
#include <windows.h>

#include <cstdio>

#include "app/console.h"

void write_output(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
}

void flush_output() {
    fflush(stdout);
}

// A handle is a console's when the console answers for its mode; files and
// pipes do not.
static bool is_console(DWORD which) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool output_is_console() {
    static const bool console = is_console(STD_OUTPUT_HANDLE);
    return console;
}

void discard_typed_input() {
    if (is_console(STD_INPUT_HANDLE)) FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}
