// File queries and operations on Windows. _stat64 rather than stat, whose size
// field is 32-bit there; MoveFileEx because rename() does not replace a file.
#include <windows.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/files.h"

// Where Windows ignores the manifest's UTF-8 (7, 8 and 10 before 1903), paths
// are in the ANSI code page, and in 932, 936, 949 and 950 the second byte of a
// letter may be that of "\" (表 is 95 5C in 932). UTF-8 and the single-byte
// code pages have no lead bytes. The code page stays what it was at the start.
size_t path_char_length(const char* at) {
    static const UINT code_page = GetACP();
    return IsDBCSLeadByteEx(code_page, static_cast<BYTE>(*at)) && at[1] != '\0' ? 2 : 1;
}

// The C runtime's _stat64 does not find a folder named with a trailing
// separator ("C:\Games\Quake3\"), the way PowerShell completes folder names,
// and not every call of Windows agrees on one: a folder is looked up without
// them. Only the root of a drive ("C:\") or of a share ("\\server\share\")
// keeps its separator.
static const char* folder_name_of(const char* path, char* buffer) {
    size_t length = strlen(path);
    if (length >= PATH_SIZE) return path;
    memcpy(buffer, path, length + 1);
    buffer[folder_name_length(path)] = '\0';
    return buffer;
}

static bool is_folder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Windows' own call rather than _stat64: a C runtime may read the last byte of
// a name alone, and Wine's refuses a name that ends in 表 (95 5C in code page
// 932) as one with a trailing separator.
bool is_directory(const char* path) {
    // A drive alone ("C:") names its current folder, which the "/" that
    // join_path puts after it would turn into its root; the C runtime has
    // never taken it for a folder either.
    if (path[0] != '\0' && path[1] == ':' && path[2] == '\0') return false;
    char buffer[PATH_SIZE];
    return is_folder(folder_name_of(path, buffer));
}

int64_t file_size(const char* path) {
    struct _stat64 status;
    if (_stat64(path, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return static_cast<int64_t>(status.st_size);
}

void make_folder(const char* path) {
    _mkdir(path);
}

// Named pipes and devices have no path of a plain file's form here; what a
// path names is a file when the C runtime says so of the open file.
FILE* open_regular_file(const char* path) {
    FILE* file = fopen(path, "rb");
    struct _stat64 status;
    if (file && (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG)) {
        fclose(file);
        file = nullptr;
    }
    return file;
}

// Virus scanners and search indexers open a new file for a moment without
// letting others delete or rename it: a rename or removal that meets one is
// tried again, 40 times 50 ms apart.
enum { BLOCKED_TRIES = 40, BLOCKED_WAIT_MS = 50 };

static bool is_blocked(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

// Windows' own words for `error`, in the user's language, without the line
// end that the message table gives them.
static void reason_of(DWORD error, char* reason) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, reason, REASON_SIZE, nullptr);
    while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' ||
                          reason[length - 1] == ' ')) {
        length--;
    }
    reason[length] = '\0';
    if (length == 0) snprintf(reason, REASON_SIZE, "error %lu", error);
}

void failure_reason(int error, char* reason) {
    DWORD system_error = GetLastError();
    if (system_error != ERROR_SUCCESS) {
        reason_of(system_error, reason);
    } else {
        snprintf(reason, REASON_SIZE, "%s", error == 0 ? "" : strerror(error));
    }
}

bool replace_file(const char* from, const char* to, char* reason) {
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < BLOCKED_TRIES; attempt++) {
        if (attempt > 0) Sleep(BLOCKED_WAIT_MS);
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        error = GetLastError();
        // A folder in the way, which answers "access denied" too, stays there.
        if (!is_blocked(error) || is_folder(to)) break;
    }
    reason_of(error, reason);
    return false;
}

void remove_file(const char* path) {
    for (int attempt = 0; attempt < BLOCKED_TRIES; attempt++) {
        if (attempt > 0) Sleep(BLOCKED_WAIT_MS);
        if (is_folder(path) || DeleteFileA(path) || !is_blocked(GetLastError())) return;
    }
}

// CREATE_NEW makes the file only where nothing stands; a symbolic link that
// stands there is removed first like a file (DeleteFile removes the link, not
// its target). A file that a scanner holds for a moment is waited for as in
// remove_file. Shared for deletion: a run that is stopped removes the files
// it was making, also one that a thread held in the system still has open.
FILE* create_new_file(const char* path, char* reason) {
    remove_file(path);
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason_of(GetLastError(), reason);
        return nullptr;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    FILE* file = descriptor >= 0 ? _fdopen(descriptor, "wb") : nullptr;
    if (!file) {
        snprintf(reason, REASON_SIZE, "%s", "cannot open the new file");
        if (descriptor >= 0) {
            _close(descriptor);
        } else {
            CloseHandle(handle);
        }
        DeleteFileA(path);
    }
    return file;
}

// Some network and virtual drives cannot flush to their disk at all, and say
// so; what was written is then all there, as far as Windows can tell.
static bool cannot_flush(DWORD error) {
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

bool flush_to_disk(FILE* file) {
    if (fflush(file) != 0) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return false;
    return FlushFileBuffers(handle) != 0 || cannot_flush(GetLastError());
}

// Shared with readers only: no other program may write into the pak, put
// another file in its place or delete it while the run reads it; one that
// tries is told that the file is in use. Overlapped, so that the threads of
// the run read side by side: Windows takes the reads of a file opened for
// synchronous reads one after another, and a worker's read from the cache
// would wait behind the pass's read from the disk.
bool open_input_file(InputFile* file, const char* path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        file->handle = -1;
        return false;
    }
    file->handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

// Wine checks that a buffer for ReadFile can be written by reading and
// writing back one byte of each page. A page of fresh memory becomes the
// shared page of zeros at the read, and at the write a copy, which makes
// every processor that runs a thread of the program flush what it knows of
// the program's pages: for the music, thousands of interruptions of every
// encoder. Written first, each page is the program's own at once. Windows
// itself faults such pages in as the read fills them; the write costs it
// the same.
static void own_pages(unsigned char* buffer, size_t length) {
    if (length == 0) return;
    // One byte a page apart lies in every page of the buffer, but perhaps
    // not in its last one.
    for (size_t at = 0; at < length; at += 4096) buffer[at] = 0;
    buffer[length - 1] = 0;
}

// The event that a thread's reads of an overlapped file finish on, made at
// its first read and kept for its life.
static HANDLE read_event() {
    static thread_local HANDLE event = nullptr;
    if (!event) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// A read at the end of the file fails with ERROR_HANDLE_EOF, which is no
// failure here: the last error is left as it was.
int64_t read_now(const InputFile* file, uint64_t offset, void* buffer, size_t length) {
    if (offset > static_cast<uint64_t>(INT64_MAX) - length) {
        errno = EINVAL;
        return -1;
    }
    own_pages(static_cast<unsigned char*>(buffer), length);
    HANDLE handle = reinterpret_cast<HANDLE>(file->handle);
    HANDLE event = read_event();
    if (!event) {
        errno = EIO;
        return -1;
    }
    size_t got = 0;
    while (got < length) {
        uint64_t at = offset + got;
        OVERLAPPED place = {};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        place.hEvent = event;
        size_t left = length - got;
        DWORD want = left < (1u << 30) ? static_cast<DWORD>(left) : (1u << 30);
        DWORD read = 0;
        DWORD error_before = GetLastError();
        bool done = ReadFile(handle, static_cast<unsigned char*>(buffer) + got, want, nullptr, &place) ||
                    GetLastError() == ERROR_IO_PENDING;
        done = done && GetOverlappedResult(handle, &place, &read, TRUE);
        if (!done) {
            if (GetLastError() != ERROR_HANDLE_EOF) {
                errno = EIO;
                return -1;
            }
            SetLastError(error_before);
            break;
        }
        if (read == 0) break;
        got += read;
    }
    return static_cast<int64_t>(got);
}

void close_input_file(InputFile* file) {
    if (file->handle != -1) CloseHandle(reinterpret_cast<HANDLE>(file->handle));
    file->handle = -1;
}

// No other Windows program may write into a pak that the run holds; a
// program of another system may, through a share, and Wine's own side may.
bool stamp_input_file(const InputFile* file, FileStamp* stamp) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file->handle), &information)) return false;
    stamp->size = static_cast<int64_t>(static_cast<uint64_t>(information.nFileSizeHigh) << 32 |
                                       information.nFileSizeLow);
    stamp->changed = static_cast<int64_t>(static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32 |
                                          information.ftLastWriteTime.dwLowDateTime);
    return true;
}

SystemError keep_system_error() {
    return {errno, GetLastError()};
}

void give_system_error(SystemError error) {
    errno = error.error;
    SetLastError(error.last);
}

void start_flush_to_disk(FILE*) {
    // The cache manager of Windows already writes behind a copy as it goes.
}
