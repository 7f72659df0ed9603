#include <cstdio>

#include "app/console.h"
#include "app/files.h"
#include "app/run.h"
#include "locate/locate.h"
#include "music/music.h"
#include "paks/pak_pass.h"
#include "paks/paks.h"

// The run's paths live for the whole run.
static char out_dir[PATH_SIZE];
static char data_dir[PATH_SIZE];
static PakPaths pak_paths;
static char baseq3_dir[PATH_SIZE];
static char music_dir[PATH_SIZE];

int main(int argc, char** argv) {
    catch_stops();
    read_time_zone_once();
    print("Marlowen data tool 1.0 - Quake III Arena data for Marlowen (Amiga + VK6300)\n\n");

    int count = 0;
    const char* const* arguments = read_arguments(argc, argv, &count);
    CommandLine command_line = read_command_line(count, arguments);
    if (command_line.batch) pause_at_exit = false;
    if (command_line.usage && !is_directory(command_line.game_folder)) {
        print_usage();
        pause_at_exit = false;
        finish(0);
    }
    char exe_path[PATH_SIZE];
    size_t exe_path_length = read_exe_path(exe_path, sizeof(exe_path));
    default_out_folder(out_dir, exe_path, exe_path_length, exe_path_separator);
    if (command_line.out_folder) {
        copy_path(out_dir, command_line.out_folder);
    } else if (lies_in_temporary_folder(out_dir)) {
        // Windows runs a program opened inside a ZIP archive from a copy in
        // the temporary folder and empties that folder later, output and all.
        fail("The output would land in a temporary folder, which Windows empties later: %s\n"
             "Extract the ZIP archive, then start the program from the extracted folder.",
             out_dir);
    }

    if (command_line.game_folder) {
        const char* folder = command_line.game_folder;
        if (!is_directory(folder)) fail("Not a folder: %s", folder);
        if (!find_data_folder(folder, data_dir)) fail("No baseq3\\pak0.pk3 in %s", folder);
    } else {
        search_installation(data_dir);
    }
    char shown[SHOWN_NAME_SIZE];
    print("Data: %s\n", shown_name(data_dir, shown, sizeof(shown)));

    check_pak_set(data_dir, pak_paths);  // opens the nine paks and reads their central directories
    RunTotals totals = {0.0, 0, 0.0};
    // The last moment at which a stop finds nothing written; from here every
    // stage looks for it.
    if (stop_requested()) stop_run();
    prepare_output(out_dir, baseq3_dir, music_dir);

    // The paks are read from the disk once, in this order: the music's
    // entries, the largest first, then each pak to be copied from its start;
    // every other reader takes its bytes from the system's cache behind
    // those reads (paks/pak_pass.h).
    start_music(pak_paths, music_dir);      // asks the pass for the tracks' entries; the first worker takes the largest
    begin_copy(baseq3_dir);                 // the copy's heading and the first pak's line, which shows the reading below
    read_asked_ranges(show_copy_progress);  // the pass reads the entries; the largest track is encoded as they come
    queue_music();                          // the other tracks, those that take the encoder longest first,
                                            // while the read-ahead goes on into each pak to be copied
    copy_paks(baseq3_dir, &totals);         // the copy follows the read-ahead
    make_music(&totals);                    // the stage's lines in catalogue order, as each track is through

    print("\nDone: %s\n", baseq3_dir);
    print("  pak0.pk3 to pak8.pk3: %.1f MB\n", totals.pak_bytes / 1000000);
    print("  music: %d MP3 files, %.1f MB\n", totals.mp3_count, totals.mp3_bytes / 1000000);
    print("Copy this baseq3 folder to the Amiga, into the Marlowen drawer,\n"
           "next to Marlowen and mlw7.bin.\n");
    finish(0);
}
