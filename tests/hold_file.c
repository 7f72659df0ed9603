// A Windows program of the tests that does what virus scanners and search
// indexers do to a new file: it opens it without letting others delete or
// rename it, and holds it.
//
//   hold_file <file> <held> <release>
//
// Opens <file> (making it if need be), sharing reading and writing only,
// then makes the file <held>; closes <file> once the file <release> exists,
// and then makes <release>.go. It never lets go on a timer.
#include <windows.h>

#include <stdio.h>

static void make_file(const char* path) {
    HANDLE made = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE) return 1;
    make_file(argv[2]);
    while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(10);
    CloseHandle(held);
    char go[4096];
    if (snprintf(go, sizeof(go), "%s.go", argv[3]) >= (int)sizeof(go)) return 2;
    make_file(go);
    return 0;
}
