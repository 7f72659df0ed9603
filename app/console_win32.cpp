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
#include <cstring>

#include "app/console.h"

// Bytes of a character that the last write ended inside: print formats whole
// messages, but a caller may still cut a name in the middle of a letter.
static char held[4];
static size_t held_length = 0;

static bool output_is_console(HANDLE* console) {
    static int answer = -1;
    static HANDLE handle = INVALID_HANDLE_VALUE;
    if (answer < 0) {
        handle = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode;
        answer = handle != INVALID_HANDLE_VALUE && handle != nullptr &&
                 GetConsoleMode(handle, &mode) != 0;
    }
    *console = handle;
    return answer == 1;
}

// How many bytes at the end of `text` begin a character that is not complete
// yet, in the program's code page.
static size_t incomplete_tail(const char* text, size_t length) {
    UINT code_page = GetACP();
    if (code_page == CP_UTF8) {
        size_t back = 0;
        while (back < 3 && back < length &&
               (static_cast<unsigned char>(text[length - 1 - back]) & 0xC0) == 0x80) {
            back++;
        }
        if (back == length) return 0;
        unsigned char lead = static_cast<unsigned char>(text[length - 1 - back]);
        size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        return needed > back + 1 && lead >= 0xC0 && lead < 0xF8 ? back + 1 : 0;
    }
    CPINFO info;
    if (!GetCPInfo(code_page, &info) || info.MaxCharSize < 2) return 0;
    // A trail byte of a double-byte code page may look like a lead byte, so
    // the characters are walked from the start.
    size_t i = 0;
    while (i < length) {
        size_t size = IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[i])) ? 2 : 1;
        if (i + size > length) return length - i;
        i += size;
    }
    return 0;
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

static void write_console(HANDLE console, const char* text, size_t length) {
    if (length == 0) return;
    // Invalid bytes become U+FFFD.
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
    HANDLE console;
    if (!output_is_console(&console)) {
        fwrite(text, 1, length, stdout);
        return;
    }
    if (held_length > 0) {
        // Complete the held character from the front of this text.
        char joined[8];
        size_t joined_length = held_length;
        memcpy(joined, held, held_length);
        size_t taken = 0;
        while (taken < length && joined_length < sizeof(held) &&
               incomplete_tail(joined, joined_length) > 0) {
            joined[joined_length++] = text[taken++];
        }
        held_length = 0;
        size_t still = incomplete_tail(joined, joined_length);
        if (still > 0 && taken == length) {
            memcpy(held, joined, joined_length);
            held_length = joined_length;
            return;
        }
        write_console(console, joined, joined_length);
        text += taken;
        length -= taken;
    }
    size_t tail = incomplete_tail(text, length);
    write_console(console, text, length - tail);
    memcpy(held, text + length - tail, tail);
    held_length = tail;
}

void flush_output() {
    HANDLE console;
    if (output_is_console(&console) && held_length > 0) {
        // What is shown now must be all that was printed, even half a letter.
        write_console(console, held, held_length);
        held_length = 0;
    }
    fflush(stdout);
}
