// A POSIX file system tells names apart byte for byte.
#include <cstring>

#include "music/music.h"

bool same_file_name(const char* a, const char* b) {
    return strcmp(a, b) == 0;
}
