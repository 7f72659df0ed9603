// What the run driver asks of a POSIX system: the shell has split the command
// line already, and nothing the system offers empties a folder behind the
// user's back.
#include "app/run.h"

#include <cstdlib>

const char system_usage_switch[] = "";

const char* const* read_arguments(int argc, char** argv, int* count) {
    *count = argc;
    return argv;
}

bool lies_in_temporary_folder(const char*) {
    return false;
}

// The same zone as with no TZ at all, named: glibc reads a named zone once.
void read_time_zone_once() {
    setenv("TZ", ":/etc/localtime", 0);
}
