// Console output on Windows.
#include <cstdio>

#include "app/console.h"

void write_output(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
}

void flush_output() {
    fflush(stdout);
}
