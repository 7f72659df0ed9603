#include "app/run.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"

CommandLine read_command_line(int argc, const char* const* argv) {
    CommandLine line = {false, nullptr, nullptr};
    int next = 1;
    if (next < argc && strcmp(argv[next], "--batch") == 0) {
        line.batch = true;
        next++;
    }
    // "--out" is looked for once, and only where a value can follow it.
    if (argc - next >= 2 && strcmp(argv[next], "--out") == 0) {
        line.out_folder = argv[next + 1];
        next += 2;
    }
    if (next < argc) line.game_folder = argv[next];
    return line;
}

void default_out_folder(char* out_dir, const char* exe_path, size_t exe_path_length,
                        char separator) {
    char exe_folder[PATH_SIZE] = ".";
    if (exe_path_length > 0 && exe_path_length < PATH_SIZE) {
        copy_path(exe_folder, exe_path);
        char* last = strrchr(exe_folder, separator);
        // A program in the root folder keeps the root, not an empty folder.
        if (last == exe_folder) last[1] = '\0';
        else if (last) *last = '\0';
    }
    join_path(out_dir, exe_folder, "Marlowen_data");
}
