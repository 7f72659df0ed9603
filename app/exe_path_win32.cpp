#include <windows.h>

#include "app/files.h"

const char exe_path_separator = '\\';

size_t read_exe_path(char* buffer, size_t size) {
    // GetModuleFileNameA returns `size` when the path was cut to fit.
    DWORD length = GetModuleFileNameA(nullptr, buffer, static_cast<DWORD>(size));
    if (length == 0) buffer[0] = '\0';
    return length;
}
