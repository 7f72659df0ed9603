// A Windows program of the tests that does to a file what other programs do.
//
//   hold_file <file> <held> <release>
//
// What virus scanners and search indexers do to a new file: opens <file>
// (making it if need be), sharing reading and writing only, then makes the
// file <held>; closes <file> once the file <release> exists, and then makes
// <release>.go. It never lets go on a timer.
//
//   hold_file --try <file> <other> <report>
//
// What Steam does to a pak that it updates: tries to open <file> for
// writing, to put <other> in its place, and to delete it, and writes into
// <report> a line for each, "write", "replace" and "delete", with the error
// that Windows gave, or 0 when it let it be done.
#include <windows.h>

#include <stdio.h>
#include <string.h>

static void make_file(const char* path) {
    HANDLE made = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
}

static int try_to_change(const char* file, const char* other, const char* report) {
    unsigned long write_error = 0, replace_error = 0, delete_error = 0;
    HANDLE written = CreateFileA(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (written == INVALID_HANDLE_VALUE) write_error = GetLastError();
    else CloseHandle(written);
    if (!MoveFileExA(other, file, MOVEFILE_REPLACE_EXISTING)) replace_error = GetLastError();
    if (!DeleteFileA(file)) delete_error = GetLastError();
    FILE* out = fopen(report, "wb");
    if (!out) return 1;
    fprintf(out, "write %lu\nreplace %lu\ndelete %lu\n", write_error, replace_error, delete_error);
    return fclose(out) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "--try") == 0) return try_to_change(argv[2], argv[3], argv[4]);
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
