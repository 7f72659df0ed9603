// Console output on Windows.
//
// A console window shows wide characters; the bytes of a narrow write are
// read in the window's own code page (the OEM one, 850 or 437 in the West),
// not in the program's, and msvcrt garbles UTF-8 on the way as well. So when
// standard output is a console, the text is converted from the program's
// code page and written as UTF-16; the window's code pages are never
// touched. Redirected to a file or a pipe, the program's bytes go out as
// they are: UTF-8 where the manifest's code page is honoured.
#include <windows.h>

#include <cstdio>

#include "app/console.h"

// A handle is a console's when the console answers for its mode; files and
// pipes do not.
static bool is_console(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

bool output_is_console() {
    static const bool console = is_console(STD_OUTPUT_HANDLE);
    return console;
}

static void write_wide(HANDLE console, const wchar_t* text, size_t length) {
    size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        if (!WriteConsoleW(console, text + done, static_cast<DWORD>(length - done), &written,
                           nullptr) ||
            written == 0) {
            return;
        }
        done += written;
    }
}

// print hands over whole messages, so no letter arrives in two pieces; bytes
// that are no letter of the code page (a name cut in the middle of one) show
// as U+FFFD.
static void write_console(const char* text, size_t length) {
    if (length == 0) return;
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    int wide_length = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (wide_length <= 0) return;
    wchar_t* wide = static_cast<wchar_t*>(
        HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(wide_length) * sizeof(wchar_t)));
    if (!wide) return;
    MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, wide_length);
    // A console takes LF alone as a new line, but CR LF is what the C runtime
    // writes there, and what a console that was set up otherwise needs.
    wchar_t block[512];
    size_t filled = 0;
    for (int i = 0; i < wide_length; i++) {
        if (filled + 2 > sizeof(block) / sizeof(block[0])) {
            write_wide(console, block, filled);
            filled = 0;
        }
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) block[filled++] = L'\r';
        block[filled++] = wide[i];
    }
    write_wide(console, block, filled);
    HeapFree(GetProcessHeap(), 0, wide);
}

void write_output(const char* text, size_t length) {
    if (output_is_console()) {
        write_console(text, length);
    } else {
        fwrite(text, 1, length, stdout);
    }
}

void flush_output() {
    fflush(stdout);
}

void discard_typed_input() {
    if (is_console(STD_INPUT_HANDLE)) FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
}
