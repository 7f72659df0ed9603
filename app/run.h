// The run driver: command line, output folder and the totals of the summary.
#pragma once

#include <cstddef>

// What the run made, printed in the summary. Fed by the pak copy and the
// music stage.
struct RunTotals {
    double pak_bytes;  // source sizes of the nine paks, kept or copied
    int mp3_count;     // MP3 files present after the music stage, kept or made
    double mp3_bytes;  // their sizes
};

// The command line, read by its fixed positions. Pointers into argv; null
// when absent.
struct CommandLine {
    bool batch;               // first argument was "--batch"
    const char* out_folder;   // value of "--out"
    const char* game_folder;  // null: search for the installation
};

// [--batch] [--out <folder>] [<game folder>]; options match byte for byte and
// only at their positions, everything after the game folder is ignored.
CommandLine read_command_line(int argc, const char* const* argv);

// `exe_path` cut at its last `separator` (a path without one is taken whole),
// then "/Marlowen_data". `exe_path_length` is what read_exe_path returned into
// a PATH_SIZE buffer: 0, or PATH_SIZE and more (the path did not fit), make the
// folder "." instead.
void default_out_folder(char* out_dir, const char* exe_path, size_t exe_path_length,
                        char separator);
