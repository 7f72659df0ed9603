// The output folder's lock on Windows: a lock file opened without sharing,
// which Windows deletes when its handle is closed, also when the process is
// ended from outside.
#include <windows.h>

#include "app/files.h"

static HANDLE lock_handle = INVALID_HANDLE_VALUE;

// A lock file that the run before is deleting as it ends answers "access
// denied", like a folder that cannot be written, until it is gone: it is
// waited for, 40 times 50 ms apart.
enum { DELETING_TRIES = 40, DELETING_WAIT_MS = 50 };

static bool is_being_deleted(const char* path) {
    return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
}

FolderLock lock_folder(const char* path) {
    for (int attempt = 0;; attempt++) {
        HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            lock_handle = handle;
            return FOLDER_LOCKED;
        }
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return FOLDER_BUSY;
        DWORD attributes = GetFileAttributesA(path);
        // A folder of that name is no lock of ours, and says "access denied" too.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return FOLDER_LOCK_FAILED;
        }
        if (error == ERROR_ACCESS_DENIED && attempt + 1 < DELETING_TRIES && is_being_deleted(path)) {
            Sleep(DELETING_WAIT_MS);
            continue;
        }
        // A write-protected card, a read-only share or a folder of someone
        // else's.
        if (error == ERROR_WRITE_PROTECT || error == ERROR_ACCESS_DENIED) return FOLDER_READ_ONLY;
        return FOLDER_LOCK_FAILED;
    }
}

void unlock_folder() {
    if (lock_handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(lock_handle);
    lock_handle = INVALID_HANDLE_VALUE;
}

// The rights of a folder are in its access list, which only an attempt
// reads whole: a file that Windows deletes again as its handle closes.
bool folder_is_writable(const char* path) {
    char probe[PATH_SIZE];
    if (!join_path(probe, path, "baseq3.lock.probe")) return false;
    HANDLE handle = CreateFileA(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(handle);
    return true;
}
