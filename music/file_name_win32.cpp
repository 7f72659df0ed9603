// NTFS takes names that differ only in letter case, of any letter, for one
// file: été and ÉTÉ are one MP3 there. The names are compared as the file
// system will see them, converted from the program's code page.
#include <windows.h>

#include <cstring>

#include "music/music.h"

bool same_file_name(const char* a, const char* b) {
    wchar_t wide_a[TRACK_NAME_SIZE * 2], wide_b[TRACK_NAME_SIZE * 2];
    int length_a = MultiByteToWideChar(CP_ACP, 0, a, -1, wide_a, TRACK_NAME_SIZE * 2);
    int length_b = MultiByteToWideChar(CP_ACP, 0, b, -1, wide_b, TRACK_NAME_SIZE * 2);
    if (length_a == 0 || length_b == 0) return strcmp(a, b) == 0;
    return CompareStringOrdinal(wide_a, length_a - 1, wide_b, length_b - 1, TRUE) == CSTR_EQUAL;
}
