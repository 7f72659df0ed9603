// What the run driver asks of Windows: its command line, split the way users
// write folder names, and where the user's temporary folder is.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "app/console.h"
#include "app/files.h"
#include "app/run.h"

const char system_usage_switch[] = "/?";

static bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The C runtime reads a backslash before a quote as an escape: the folder
// that PowerShell 5.1 quotes with its trailing backslash, "C:\Games\Quake 3\",
// arrives as C:\Games\Quake 3" and swallows the argument after it. No Windows
// path holds a '"', so here a quote only ever opens or closes a quoted part,
// and a run of backslashes before one keeps its last backslash; every other
// byte means what it means to the C runtime.
const char* const* read_arguments(int, char**, int* count) {
    const char* line = GetCommandLineA();
    size_t length = strlen(line);
    char* text = static_cast<char*>(malloc(length + 1));
    const char** arguments = static_cast<const char**>(malloc((length / 2 + 2) * sizeof(char*)));
    if (!text || !arguments) abort();
    const char* p = line;
    char* out = text;
    int found = 0;
    // The program's own name ends at the first blank outside quotes, and
    // backslashes in it are plain.
    bool quoted = false;
    arguments[found++] = out;
    for (; *p && (quoted || !is_blank(*p)); p++) {
        if (*p == '"') quoted = !quoted;
        else *out++ = *p;
    }
    *out++ = '\0';
    for (;;) {
        while (is_blank(*p)) p++;
        if (*p == '\0') break;
        arguments[found++] = out;
        quoted = false;
        while (*p && (quoted || !is_blank(*p))) {
            if (*p == '\\') {
                size_t run = 0;
                while (p[run] == '\\') run++;
                size_t kept = p[run] == '"' ? (run + 1) / 2 : run;
                memset(out, '\\', kept);
                out += kept;
                p += run;
            } else if (*p == '"') {
                quoted = !quoted;
                p++;
            } else {
                // A second byte of a double-byte code page may be a backslash
                // or a quote; it belongs to its letter.
                if (path_char_length(p) == 2) *out++ = *p++;
                *out++ = *p++;
            }
        }
        *out++ = '\0';
    }
    arguments[found] = nullptr;
    *count = found;
    return arguments;
}

enum { WIDE_PATH_SIZE = 4096 };

// `path` made full and long: 8.3 short names, as GetTempPath may give them
// (C:\Users\JOHNSM~1), become the real names as far as the path exists, so
// that two names of one folder compare equal. No trailing backslash but that
// of a drive's root.
static bool long_full_path(const wchar_t* path, wchar_t* out) {
    wchar_t full[WIDE_PATH_SIZE];
    DWORD length = GetFullPathNameW(path, WIDE_PATH_SIZE, full, nullptr);
    if (length == 0 || length >= WIDE_PATH_SIZE) return false;
    // The longest part that exists is made long; the rest is appended as it is.
    size_t cut = length;
    for (;;) {
        wchar_t kept = full[cut];
        full[cut] = L'\0';
        DWORD long_length = GetLongPathNameW(full, out, WIDE_PATH_SIZE);
        full[cut] = kept;
        if (long_length > 0 && long_length < WIDE_PATH_SIZE) {
            if (long_length + (length - cut) >= WIDE_PATH_SIZE) return false;
            wcscpy(out + long_length, full + cut);
            break;
        }
        while (cut > 0 && full[cut - 1] != L'\\') cut--;
        if (cut <= 1) {
            wcscpy(out, full);
            break;
        }
        cut--;
    }
    size_t out_length = wcslen(out);
    while (out_length > 1 && out[out_length - 1] == L'\\' &&
           !(out_length == 3 && out[1] == L':')) {
        out[--out_length] = L'\0';
    }
    return true;
}

bool lies_in_temporary_folder(const char* path) {
    wchar_t temp_given[WIDE_PATH_SIZE], temp[WIDE_PATH_SIZE];
    DWORD temp_length = GetTempPathW(WIDE_PATH_SIZE, temp_given);
    if (temp_length == 0 || temp_length >= WIDE_PATH_SIZE || !long_full_path(temp_given, temp)) {
        return false;
    }
    wchar_t wide[WIDE_PATH_SIZE], folder[WIDE_PATH_SIZE];
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, WIDE_PATH_SIZE) == 0 ||
        !long_full_path(wide, folder)) {
        return false;
    }
    // Inside means the temporary folder and a backslash begin the path, in
    // any letter case: C:\Temp2 does not lie in C:\Temp.
    size_t length = wcslen(temp);
    size_t folder_length = wcslen(folder);
    if (folder_length < length ||
        CompareStringOrdinal(folder, static_cast<int>(length), temp, static_cast<int>(length),
                             TRUE) != CSTR_EQUAL) {
        return false;
    }
    return folder[length] == L'\0' || folder[length] == L'\\' || temp[length - 1] == L'\\';
}

void read_time_zone_once() {}
