#include "app/run.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/files.h"

CommandLine read_command_line(int argc, const char* const* argv) {
    CommandLine line = {false, false, nullptr, nullptr};
    if (argc == 2) {
        const char* only = argv[1];
        line.usage = strcmp(only, "--help") == 0 || strcmp(only, "-h") == 0 ||
                     (system_usage_switch[0] != '\0' && strcmp(only, system_usage_switch) == 0);
    }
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

void print_usage() {
    char help[32];
    snprintf(help, sizeof(help), "--help, -h%s%s", system_usage_switch[0] ? ", " : "",
             system_usage_switch);
    print("Usage: marlowen-data [--batch] [--out <folder>] [<game folder>]\n");
    print("  %-14s  do not wait for Enter before the window closes\n", "--batch");
    print("  %-14s  the output folder; default: Marlowen_data next to the program\n",
          "--out <folder>");
    print("  %-14s  the Quake III folder; without it the program searches for it\n",
          "<game folder>");
    print("  %-14s  show this text\n", help);
}

// The last `separator` in `path`, or null; found walking from the start, since
// in a double-byte code page the separator's byte may end a letter.
static char* last_separator(char* path, char separator) {
    char* last = nullptr;
    for (char* p = path; *p != '\0'; p += path_char_length(p)) {
        if (*p == separator) last = p;
    }
    return last;
}

void default_out_folder(char* out_dir, const char* exe_path, size_t exe_path_length,
                        char separator) {
    char exe_folder[PATH_SIZE] = ".";
    if (exe_path_length > 0 && exe_path_length < PATH_SIZE) {
        copy_path(exe_folder, exe_path);
        char* last = last_separator(exe_folder, separator);
        // A program in the root folder keeps the root, not an empty folder.
        if (last == exe_folder) last[1] = '\0';
        else if (last) *last = '\0';
    }
    join_path(out_dir, exe_folder, "Marlowen_data");
}
