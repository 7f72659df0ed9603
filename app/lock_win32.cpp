// The output folder's lock on Windows: a lock file opened without sharing,
// which Windows deletes when its handle is closed, also when the process is
// ended from outside.
#include <windows.h>

#include "app/files.h"

static HANDLE lock_handle = INVALID_HANDLE_VALUE;

FolderLock lock_folder(const char* path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return FOLDER_BUSY;
        // A write-protected card, a read-only share or a folder of someone
        // else's.
        if (error == ERROR_WRITE_PROTECT || error == ERROR_ACCESS_DENIED) return FOLDER_READ_ONLY;
        return FOLDER_LOCK_FAILED;
    }
    lock_handle = handle;
    return FOLDER_LOCKED;
}

void unlock_folder() {
    if (lock_handle == INVALID_HANDLE_VALUE) return;
    CloseHandle(lock_handle);
    lock_handle = INVALID_HANDLE_VALUE;
}
