// Console output on POSIX systems: a terminal takes the bytes as they are.
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "app/console.h"

void write_output(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
}

void flush_output() {
    fflush(stdout);
}

bool output_is_console() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

void discard_typed_input() {
    if (isatty(STDIN_FILENO) == 1) tcflush(STDIN_FILENO, TCIFLUSH);
}
