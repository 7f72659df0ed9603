// File queries and operations on Windows. _stat64 rather than stat, whose size
// field is 32-bit there; MoveFileEx because rename() does not replace a file.
#include <windows.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

#include "app/console.h"

bool is_directory(const char* path) {
    struct _stat64 status;
    return _stat64(path, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
}

int64_t file_size(const char* path) {
    struct _stat64 status;
    if (_stat64(path, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return static_cast<int64_t>(status.st_size);
}

void make_folder(const char* path) {
    _mkdir(path);
}

bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_file(const char* path) {
    _unlink(path);
}

bool flush_to_disk(FILE* file) {
    if (fflush(file) != 0) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}
