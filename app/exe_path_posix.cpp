// Linux tells the path of the running executable through /proc.
#include <unistd.h>

#include "app/files.h"

const char exe_path_separator = '/';

size_t read_exe_path(char* buffer, size_t size) {
    ssize_t length = readlink("/proc/self/exe", buffer, size);
    if (length <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    // readlink does not terminate; a result that fills the buffer was cut.
    if (static_cast<size_t>(length) >= size) {
        buffer[size - 1] = '\0';
        return size;
    }
    buffer[length] = '\0';
    return static_cast<size_t>(length);
}
