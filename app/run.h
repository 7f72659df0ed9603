// The run driver: command line, output folders and the totals of the summary.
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
    bool usage;               // the only argument asks for the usage text
    const char* out_folder;   // value of "--out"
    const char* game_folder;  // null: search for the installation
};

// [--batch] [--out <folder>] [<game folder>]; options match byte for byte and
// only at their positions, everything after the game folder is ignored.
// "--help", "-h" or system_usage_switch as the only argument sets `usage`,
// and is the game folder as well: a folder may have that name.
CommandLine read_command_line(int argc, const char* const* argv);

// Lets the C library take in the system's time zone once for the run. The
// ZIP reader converts the time of every entry in a pak's directory, and
// glibc, with no TZ in the environment, looks at /etc/localtime again for
// each: thousands of calls of the system while the check reads pak0. The
// run itself uses no time of day. Nothing to do on Windows.
void read_time_zone_once();

// The one further usage switch of the system ("/?" on Windows); empty where
// there is none.
extern const char system_usage_switch[];

// Prints the usage line and one line for each option.
void print_usage();

// The program's arguments, argv[0] first, and their number in `count`. On
// Windows the command line is read again, so that a quoted folder name that
// ends in a backslash ("C:\Games\Quake 3\", as PowerShell 5.1 writes it)
// keeps it: no Windows path holds a '"'. Elsewhere argv itself.
const char* const* read_arguments(int argc, char** argv, int* count);

// True when `path` lies in the user's temporary folder, which Windows empties
// on its own (a program started from inside a ZIP archive runs there). Always
// false on systems without one.
bool lies_in_temporary_folder(const char* path);

// `exe_path` cut at its last `separator` (a path without one is taken whole),
// then "/Marlowen_data". `exe_path_length` is what read_exe_path returned into
// a PATH_SIZE buffer: 0, or PATH_SIZE and more (the path did not fit), make the
// folder "." instead.
void default_out_folder(char* out_dir, const char* exe_path, size_t exe_path_length,
                        char separator);

// Creates out_dir, out_dir/baseq3 and out_dir/baseq3/music, and gives the last
// two paths (PATH_SIZE bytes each); ends the run when the music folder is not
// there afterwards. Holds the lock file out_dir/baseq3.lock from before the
// first folder inside out_dir to the end of the run, and ends the run at once
// when another run holds it; a folder that cannot be written needs no lock.
// Main thread.
void prepare_output(const char* out_dir, char* baseq3_dir, char* music_dir);
