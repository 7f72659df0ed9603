// Console output on POSIX systems: a terminal takes the bytes as they are.
#include <cstdio>

#include "app/console.h"

void write_output(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
}

void flush_output() {
    fflush(stdout);
}
