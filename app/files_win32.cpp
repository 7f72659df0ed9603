// File queries and operations on Windows. _stat64 rather than stat, whose size
// field is 32-bit there; MoveFileEx because rename() does not replace a file.
#include <windows.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "app/console.h"

// The C runtime's _stat64 does not find a folder named with a trailing
// separator ("C:\Games\Quake3\"), the way PowerShell completes folder names;
// only a drive's root ("C:\") needs its separator.
static const char* folder_name_of(const char* path, char* buffer) {
    size_t length = strlen(path);
    if (length >= PATH_SIZE) return path;
    memcpy(buffer, path, length + 1);
    while (length > 1 && (buffer[length - 1] == '\\' || buffer[length - 1] == '/') &&
           !(length == 3 && buffer[1] == ':')) {
        buffer[--length] = '\0';
    }
    return buffer;
}

bool is_directory(const char* path) {
    char buffer[PATH_SIZE];
    struct _stat64 status;
    return _stat64(folder_name_of(path, buffer), &status) == 0 &&
           (status.st_mode & _S_IFMT) == _S_IFDIR;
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

unsigned usable_processors() {
    unsigned machine = std::thread::hardware_concurrency();
    if (machine == 0) machine = 1;
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return machine;
    unsigned allowed = 0;
    for (; process != 0; process &= process - 1) allowed++;
    return allowed == 0 || allowed > machine ? machine : allowed;
}

bool flush_to_disk(FILE* file) {
    if (fflush(file) != 0) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

void start_flush_to_disk(FILE*) {
    // The cache manager of Windows already writes behind a copy as it goes.
}
